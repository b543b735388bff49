// The shared fixture for unit tests of program logic: every test gets a
// fresh fake platform, installed for the test's duration.
//
//   class MyTest : public nimbo::testing::FakePlatformTest {};
//   TEST_F(MyTest, Something) {
//     fake.http.Respond("http://x/y", 200, "{}");
//     ...
//     fake.loop.RunFor(2500);
//     EXPECT_TRUE(fake.log.Contains("ShellExecute open Chrome.exe"));
//   }
//
// After each test the fixture checks that no call went to a main-thread-only
// service from another thread (timers, the message loop, the UI, web views).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/fake/fake_platform.h"

namespace nimbo::testing {

class FakePlatformTest : public ::testing::Test {
 protected:
  void TearDown() override {
    const auto violations = fake.Violations();
    EXPECT_TRUE(violations.empty()) << "calls from the wrong thread:\n" << ::testing::PrintToString(violations);
  }

  nimbo::fake::FakePlatform fake;
};

}  // namespace nimbo::testing
