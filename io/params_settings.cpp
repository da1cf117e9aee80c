/*
 * Forwards each query to ProcessSettings() and hands back one value. Resolution, thumbnail size
 * and the language words come straight from that object, while the format options go through the
 * private IO() helper and pick a single field of its defaults record. Nothing is cached here, so
 * each call asks the settings again, and callers get values or strings of their own.
 */
#include "io/params_settings.h"

#include "core/language.h"
#include "core/settings.h"

namespace zelvaro::params_settings {

namespace {
// Binds to whatever IOParamDefaults() returns, so that accessor has to yield a reference to a
// lasting object; a temporary would be gone before the getters below read their field.
const TIOParamDefaults& IO() { return ProcessSettings().IOParamDefaults(); }
}  // namespace

int32_t DefaultDpiX() { return ProcessSettings().DefaultDpiX(); }
int32_t DefaultDpiY() { return ProcessSettings().DefaultDpiY(); }
int32_t ThumbnailSize() { return ProcessSettings().ThumbnailSize(); }

bool EnableAdjustOrientation() { return IO().EnableAdjustOrientation; }
int32_t JPEGQuality() { return IO().JPEG_Quality; }
TIOJPEGDctMethod JPEGDCTMethod() { return IO().JPEG_DCTMethod; }
TIOJPEGScale JPEGScale() { return IO().JPEG_Scale; }
bool PSDLoadLayers() { return IO().PSD_LoadLayers; }
TZVDicomRange DICOMRange() { return IO().DICOM_Range; }
bool RAWAutoAdjustColors() { return IO().RAW_AutoAdjustColors; }
bool RAWHalfSize() { return IO().RAW_HalfSize; }
bool RAWGetEmbeddedJpeg() { return IO().RAW_GetEmbeddedJpeg; }
int32_t RAWEmbeddedJpegMinWidth() { return IO().RAW_EmbeddedJpegMinWidth; }
int32_t RAWEmbeddedJpegMinHeight() { return IO().RAW_EmbeddedJpegMinHeight; }
TZVRAWEmbeddedJpegLoading RAWEmbeddedJpegLoading() { return IO().RAW_EmbeddedJpegLoading; }
TZVRAWInterpolation RAWInterpolation() { return IO().RAW_Interpolation; }
bool RAWQuickInterpolate() { return IO().RAW_QuickInterpolate; }
bool RAWUseAutoWB() { return IO().RAW_UseAutoWB; }
bool RAWUseCameraWB() { return IO().RAW_UseCameraWB; }

bool MsgLanguageIsEnglish() { return ProcessSettings().MsgLanguage_IsEnglish(); }
std::string WordPixels() { return ProcessSettings().GetLanguageWord(ZVMsg_Pixels); }
std::string WordColors() { return ProcessSettings().GetLanguageWord(ZVMsg_Colors); }
std::string Word16M() { return ProcessSettings().GetLanguageWord(ZVMsg_16M); }

}  // namespace zelvaro::params_settings
