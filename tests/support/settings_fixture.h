// Test fixture for code that uses the process-wide settings: every test starts and ends with a
// fresh process-wide object, no hooks, no native codecs and no customised words.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/settings.h"

namespace zelvaro::test {

inline void ResetProcessSettings() {
  FinalizeProcessSettings();
  SetSettingsHooks({});
  for (int32_t f = 0; f < kEngineFormatCount; ++f)
    RegisterNativeCodec(static_cast<TZVEngineFormat>(f), false);
  TZVGlobalSettings::ClearCustomizedWords();
  TZVGlobalSettings::SetCpuTopologyDir("/sys/devices/system/cpu");
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProcessSettings(); }
  void TearDown() override { ResetProcessSettings(); }
};

// Sets the message locale (LC_ALL) for the life of the object and restores the three locale
// variables afterwards. An empty name clears all three.
class ScopedMessageLocale {
 public:
  explicit ScopedMessageLocale(const std::string& name) {
    for (int i = 0; i < 3; ++i) {
      const char* v = std::getenv(kVars[i]);
      if (v != nullptr) saved_[i] = v;
      ::unsetenv(kVars[i]);
    }
    if (!name.empty()) ::setenv("LC_ALL", name.c_str(), 1);
  }
  ~ScopedMessageLocale() {
    for (int i = 0; i < 3; ++i) {
      if (saved_[i])
        ::setenv(kVars[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(kVars[i]);
    }
  }
  ScopedMessageLocale(const ScopedMessageLocale&) = delete;
  ScopedMessageLocale& operator=(const ScopedMessageLocale&) = delete;

 private:
  static constexpr const char* kVars[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[3];
};

}  // namespace zelvaro::test
