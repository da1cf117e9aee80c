// Build-time generator of the library's built-in colour profiles.
//
// Writes a C++ source file with three byte arrays: an sRGB profile and a wide-gamut RGB
// profile (both plain) and a CMYK print profile (zlib-compressed). Every profile is made here
// with Little CMS from published colorimetry and a small ink model, so the output is ours to
// ship. The creation date in each header is fixed, so the output is the same on every build.
//
// Usage: zv_make_profiles <output.cpp> [folder]
// With a folder, the three profiles are also written there as .icc files for inspection.
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "zv_make_profiles: %s\n", what);
  std::exit(1);
}

void SetText(cmsHPROFILE h, cmsTagSignature sig, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  if (!mlu || !cmsMLUsetASCII(mlu, "en", "US", text) || !cmsWriteTag(h, sig, mlu)) Fail("text tag");
  cmsMLUfree(mlu);
}

// Saves a profile and pins the creation date (header bytes 24..35) to 2024-01-01 00:00:00.
Bytes Save(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  if (!cmsSaveProfileToMem(h, nullptr, &n) || n < 128) Fail("profile size");
  Bytes out(n);
  if (!cmsSaveProfileToMem(h, out.data(), &n)) Fail("profile save");
  out.resize(n);
  const unsigned char date[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  std::copy(date, date + 12, out.begin() + 24);
  std::fill(out.begin() + 84, out.begin() + 100, 0);  // no profile ID
  return out;
}

const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};

// sRGB: IEC 61966-2.1 primaries and tone curve. The curve is stored as a 1024-entry table,
// shared by the three channels, in a version 2.1 profile (the most widely read form).
Bytes MakeSRGB() {
  const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
  std::vector<cmsUInt16Number> table(1024);
  for (size_t i = 0; i < table.size(); ++i) {
    const double v = static_cast<double>(i) / 1023.0;
    const double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    table[i] = static_cast<cmsUInt16Number>(std::lrint(std::clamp(lin, 0.0, 1.0) * 65535.0));
  }
  cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()),
                                                     table.data());
  if (!curve) Fail("sRGB curve");
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&kD65, &primaries, curves);
  if (!h) Fail("sRGB profile");
  cmsSetProfileVersion(h, 2.1);
  SetText(h, cmsSigProfileDescriptionTag, "Zelvaro sRGB");
  SetText(h, cmsSigCopyrightTag, "No copyright, use freely");
  Bytes out = Save(h);
  cmsCloseProfile(h);
  cmsFreeToneCurve(curve);
  return out;
}

// Wide-gamut RGB with the 1998 primaries, D65 white and a pure gamma of 563/256.
Bytes MakeWideRGB() {
  const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
  if (!curve) Fail("gamma");
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&kD65, &primaries, curves);
  if (!h) Fail("wide RGB profile");
  cmsSetProfileVersion(h, 2.1);
  SetText(h, cmsSigProfileDescriptionTag, "Zelvaro Wide RGB (1998 primaries)");
  SetText(h, cmsSigCopyrightTag, "No copyright, use freely");
  Bytes out = Save(h);
  cmsCloseProfile(h);
  cmsFreeToneCurve(curve);
  return out;
}

// ---- CMYK ink model ----
// Four inks on white paper. Ink i at coverage t (after dot gain) lets 1 - A[i][ch] * t of the
// light of channel ch through; channels are linear-light RGB with sRGB primaries.
constexpr double kAbsorb[4][3] = {
    {0.95, 0.25, 0.05},  // cyan
    {0.08, 0.95, 0.35},  // magenta
    {0.02, 0.08, 0.95},  // yellow
    {0.92, 0.92, 0.92},  // black
};
constexpr double kDotGain = 1.3;  // printed coverage = 1 - (1 - t)^kDotGain

double Gain(double t) { return 1.0 - std::pow(1.0 - std::clamp(t, 0.0, 1.0), kDotGain); }
double Ungain(double g) { return 1.0 - std::pow(1.0 - std::clamp(g, 0.0, 1.0), 1.0 / kDotGain); }

std::array<double, 3> InkToLinear(const double ink[4]) {
  std::array<double, 3> rgb{1.0, 1.0, 1.0};
  for (int i = 0; i < 4; ++i) {
    const double t = Gain(ink[i]);
    for (int ch = 0; ch < 3; ++ch) rgb[ch] *= 1.0 - kAbsorb[i][ch] * t;
  }
  return rgb;
}

// Ink for a linear-light colour: black takes over below half brightness (gray component
// replacement), then the coloured inks are solved channel by channel.
std::array<double, 4> LinearToInk(std::array<double, 3> rgb) {
  for (double& v : rgb) v = std::clamp(v, 0.0, 1.0);
  const double brightest = std::max({rgb[0], rgb[1], rgb[2]});
  const double kCover = std::clamp((0.5 - brightest) / 0.5, 0.0, 1.0);
  const double kPass = 1.0 - kAbsorb[3][0] * kCover;
  std::array<double, 3> want;
  for (int ch = 0; ch < 3; ++ch) want[ch] = std::clamp(rgb[ch] / kPass, 0.0, 1.0);
  double t[3] = {0, 0, 0};  // printed coverage of C, M, Y
  for (int iter = 0; iter < 60; ++iter) {
    for (int ch = 0; ch < 3; ++ch) {
      double others = 1.0;
      for (int i = 0; i < 3; ++i)
        if (i != ch) others *= 1.0 - kAbsorb[i][ch] * t[i];
      const double pass = others > 1e-9 ? want[ch] / others : 1.0;
      t[ch] = std::clamp((1.0 - pass) / kAbsorb[ch][ch], 0.0, 1.0);
    }
  }
  return {Ungain(t[0]), Ungain(t[1]), Ungain(t[2]), Ungain(kCover)};
}

struct Engines {
  cmsHTRANSFORM linToLab = nullptr;  // linear sRGB (double) -> Lab D50 (double)
  cmsHTRANSFORM labToLin = nullptr;  // the reverse, unbounded
};

int SampleAToB(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const auto* e = static_cast<const Engines*>(cargo);
  const double ink[4] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0};
  const std::array<double, 3> rgb = InkToLinear(ink);
  cmsCIELab lab;
  cmsDoTransform(e->linToLab, rgb.data(), &lab, 1);
  cmsFloat2LabEncodedV2(out, &lab);  // version 2 LUTs carry version 2 Lab encoding
  return TRUE;
}

int SampleBToA(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const auto* e = static_cast<const Engines*>(cargo);
  cmsCIELab lab;
  cmsLabEncoded2FloatV2(&lab, in);
  std::array<double, 3> rgb{};
  cmsDoTransform(e->labToLin, &lab, rgb.data(), 1);
  const std::array<double, 4> ink = LinearToInk(rgb);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<cmsUInt16Number>(std::lrint(std::clamp(ink[i], 0.0, 1.0) * 65535.0));
  return TRUE;
}

cmsPipeline* ClutPipeline(cmsUInt32Number grid, cmsUInt32Number inCh, cmsUInt32Number outCh,
                          cmsSAMPLER16 sampler, Engines* e) {
  cmsPipeline* p = cmsPipelineAlloc(nullptr, inCh, outCh);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, grid, inCh, outCh, nullptr);
  if (!p || !clut) Fail("pipeline");
  if (!cmsStageSampleCLut16bit(clut, sampler, e, 0)) Fail("sampling");
  if (!cmsPipelineInsertStage(p, cmsAT_END, clut)) Fail("stage");
  return p;
}

Bytes MakeCMYK() {
  const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE linRGB = cmsCreateRGBProfile(&kD65, &primaries, curves);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  if (!linear || !linRGB || !lab) Fail("helper profiles");
  Engines e;
  e.linToLab = cmsCreateTransform(linRGB, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                  cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  e.labToLin = cmsCreateTransform(lab, TYPE_Lab_DBL, linRGB, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                  cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  if (!e.linToLab || !e.labToLin) Fail("helper transforms");

  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  if (!h) Fail("CMYK placeholder");
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
  SetText(h, cmsSigProfileDescriptionTag, "Zelvaro CMYK (coated paper model)");
  SetText(h, cmsSigCopyrightTag, "No copyright, use freely");
  if (!cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ())) Fail("white point");

  cmsPipeline* a2b = ClutPipeline(11, 4, 3, SampleAToB, &e);
  cmsPipeline* b2a = ClutPipeline(25, 3, 4, SampleBToA, &e);
  if (!cmsWriteTag(h, cmsSigAToB0Tag, a2b) || !cmsWriteTag(h, cmsSigBToA0Tag, b2a)) Fail("LUT tags");
  if (!cmsLinkTag(h, cmsSigAToB1Tag, cmsSigAToB0Tag) || !cmsLinkTag(h, cmsSigBToA1Tag, cmsSigBToA0Tag) ||
      !cmsLinkTag(h, cmsSigAToB2Tag, cmsSigAToB0Tag) || !cmsLinkTag(h, cmsSigBToA2Tag, cmsSigBToA0Tag))
    Fail("linked LUT tags");
  Bytes out = Save(h);

  cmsPipelineFree(a2b);
  cmsPipelineFree(b2a);
  cmsCloseProfile(h);
  cmsDeleteTransform(e.linToLab);
  cmsDeleteTransform(e.labToLin);
  cmsCloseProfile(linRGB);
  cmsCloseProfile(lab);
  cmsFreeToneCurve(linear);
  return out;
}

Bytes Deflate(const Bytes& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Bytes out(n);
  if (compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 9) != Z_OK) Fail("deflate");
  out.resize(n);
  return out;
}

void Emit(std::FILE* f, const char* name, const Bytes& b) {
  std::fprintf(f, "extern const unsigned char %s[%zu];\nconst unsigned char %s[%zu] = {", name, b.size(), name,
               b.size());
  for (size_t i = 0; i < b.size(); ++i) std::fprintf(f, "%s%u,", i % 24 == 0 ? "\n" : "", b[i]);
  std::fprintf(f, "\n};\nextern const unsigned long %sSize;\nconst unsigned long %sSize = %zu;\n\n", name, name,
               b.size());
}

void WriteFile(const std::string& name, const Bytes& b) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) Fail("cannot write a profile");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) Fail("usage: zv_make_profiles <output.cpp> [folder]");
  const Bytes srgb = MakeSRGB();
  const Bytes wide = MakeWideRGB();
  const Bytes cmyk = MakeCMYK();
  const Bytes cmykZ = Deflate(cmyk);

  if (argc == 3) {
    WriteFile(std::string(argv[2]) + "/zv-srgb.icc", srgb);
    WriteFile(std::string(argv[2]) + "/zv-widergb.icc", wide);
    WriteFile(std::string(argv[2]) + "/zv-cmyk.icc", cmyk);
  }

  const std::string tmp = std::string(argv[1]) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) Fail("cannot write the output");
  std::fprintf(f, "// Generated by zv_make_profiles (image/profilegen). Do not edit.\n\n");
  std::fprintf(f, "namespace zelvaro::builtin_profile_data {\n\n");
  Emit(f, "kSRGB", srgb);
  Emit(f, "kWideRGB", wide);
  Emit(f, "kCMYKDeflated", cmykZ);
  std::fprintf(f, "extern const unsigned long kCMYKInflatedSize;\nconst unsigned long kCMYKInflatedSize = %zu;\n\n",
               cmyk.size());
  std::fprintf(f, "}  // namespace zelvaro::builtin_profile_data\n");
  if (std::fclose(f) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) Fail("cannot finish the output");
  return 0;
}
