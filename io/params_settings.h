// The process-wide defaults the I/O parameters read (resolution, I/O defaults, thumbnail size)
// and the message words of their display texts, gathered in one place.
#pragma once

#include <cstdint>
#include <string>

#include "io/params_types.h"

namespace zelvaro::params_settings {

int32_t DefaultDpiX();
int32_t DefaultDpiY();
int32_t ThumbnailSize();

// The global I/O parameter defaults.
bool EnableAdjustOrientation();
int32_t JPEGQuality();
TIOJPEGDctMethod JPEGDCTMethod();
TIOJPEGScale JPEGScale();
bool PSDLoadLayers();
TZVDicomRange DICOMRange();
bool RAWAutoAdjustColors();
bool RAWHalfSize();
bool RAWGetEmbeddedJpeg();
int32_t RAWEmbeddedJpegMinWidth();
int32_t RAWEmbeddedJpegMinHeight();
TZVRAWEmbeddedJpegLoading RAWEmbeddedJpegLoading();
TZVRAWInterpolation RAWInterpolation();
bool RAWQuickInterpolate();
bool RAWUseAutoWB();
bool RAWUseCameraWB();

// Message words of the current language.
bool MsgLanguageIsEnglish();
std::string WordPixels();
std::string WordColors();
std::string Word16M();

}  // namespace zelvaro::params_settings
