// Start-up of the format codecs: puts every codec's reader and writer into its registry row.
#pragma once

namespace zelvaro {

// Installs every codec of io/codecs (idempotent). Programs call it once at start-up.
void ZVInstallCodecs();

}  // namespace zelvaro
