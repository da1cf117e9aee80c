#include "io/params_settings.h"

// Until the process-wide settings object is available these are its documented defaults.

namespace zelvaro::params_settings {

int32_t DefaultDpiX() { return 300; }
int32_t DefaultDpiY() { return 300; }
int32_t ThumbnailSize() { return 250; }

bool EnableAdjustOrientation() { return false; }
int32_t JPEGQuality() { return 80; }
TIOJPEGDctMethod JPEGDCTMethod() { return ioJPEG_ISLOW; }
TIOJPEGScale JPEGScale() { return ioJPEG_FULLSIZE; }
bool PSDLoadLayers() { return false; }
TZVDicomRange DICOMRange() { return zvdrAdjust; }
bool RAWAutoAdjustColors() { return false; }
bool RAWHalfSize() { return false; }
bool RAWGetEmbeddedJpeg() { return false; }
int32_t RAWEmbeddedJpegMinWidth() { return 800; }
int32_t RAWEmbeddedJpegMinHeight() { return 800; }
TZVRAWEmbeddedJpegLoading RAWEmbeddedJpegLoading() { return zvrlDefault; }
TZVRAWInterpolation RAWInterpolation() { return zvRAWInterpolationLinear; }
bool RAWQuickInterpolate() { return true; }
bool RAWUseAutoWB() { return false; }
bool RAWUseCameraWB() { return false; }

bool MsgLanguageIsEnglish() { return true; }
std::string WordPixels() { return "pixels"; }
std::string WordColors() { return "Colors"; }
std::string Word16M() { return "16M"; }

}  // namespace zelvaro::params_settings
