// A headless application for each test.
#pragma once

#include <gtest/gtest.h>

#include "toolkit/application.h"
#include "toolkit/headless/headless_backend.h"

namespace zelvaro::test {

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override { hb = &THeadlessBackend::Install(); }
  void TearDown() override { Application().DestroyForms(); }
  THeadlessBackend* hb = nullptr;
};

}  // namespace zelvaro::test
