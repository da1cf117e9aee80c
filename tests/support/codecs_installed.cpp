// Linked into every test program of a layer that uses the codecs: the library's start-up
// (ZVInstallCodecs) runs before the first test, as it does in the programs.
#include <gtest/gtest.h>

#include "io/codecs/codecs.h"

namespace {

class TCodecsInstalled : public ::testing::Environment {
 public:
  void SetUp() override { zelvaro::ZVInstallCodecs(); }
};

const auto* const kCodecsInstalled = ::testing::AddGlobalTestEnvironment(new TCodecsInstalled);

}  // namespace
