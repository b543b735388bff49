// Libraries, the machine's identity and the environment as one suite that
// each real backend runs (posix, win32): the registration entry points of a
// test library, the adapter list, the system version and the variables of
// the process environment. A test binary instantiates it:
//
//   INSTANTIATE_TEST_SUITE_P(Backends, SystemContract,
//                            ::testing::Values(SystemBackend{"posix", ...}), SystemBackendName);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/system.h"
#include "support/real_system.h"

namespace nimbo::system_contract {

struct SystemBackend {
  std::string name;
  std::function<std::unique_ptr<platform::Libraries>()> make_libraries;
  std::function<std::unique_ptr<platform::SystemInfo>()> make_system;
  // A library exporting DllRegisterServer (S_OK) and DllUnregisterServer
  // (E_FAIL) and no DllCanUnloadNow; and a path where none is.
  std::filesystem::path test_library;
  std::filesystem::path missing_library;
  // The system version the backend reports: exactly this one, or (when not
  // exact) this one or later.
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  bool exact_version = false;
  std::function<std::unique_ptr<platform::Environment>()> make_environment = {};
};

inline std::string SystemBackendName(const ::testing::TestParamInfo<SystemBackend>& info) { return info.param.name; }

class SystemContract : public ::testing::TestWithParam<SystemBackend> {};

TEST_P(SystemContract, CallsRegistrationEntryPoints) {
  const auto libraries = GetParam().make_libraries();
  EXPECT_EQ(libraries->Load(GetParam().missing_library), nullptr);
  auto library = libraries->Load(GetParam().test_library);
  ASSERT_NE(library, nullptr);
  std::int32_t hr = 12345;
  ASSERT_TRUE(library->CallHresultEntry("DllRegisterServer", hr));
  EXPECT_EQ(hr, 0);
  ASSERT_TRUE(library->CallHresultEntry("DllUnregisterServer", hr));
  EXPECT_EQ(hr, static_cast<std::int32_t>(0x80004005u));
  hr = 12345;
  EXPECT_FALSE(library->CallHresultEntry("DllCanUnloadNow", hr));
  EXPECT_EQ(hr, 12345);
}

TEST_P(SystemContract, AdaptersVersionAndArchitecture) {
  const auto system = GetParam().make_system();
  std::vector<platform::NetworkAdapter> adapters;
  ASSERT_TRUE(system->GetAdapters(adapters));
  for (const auto& adapter : adapters) {
    EXPECT_FALSE(adapter.name.empty());
    if (!adapter.address.empty()) {
      EXPECT_TRUE(std::any_of(adapter.address.begin(), adapter.address.end(), [](auto b) { return b != 0; }))
          << adapter.name;
    }
  }
  std::uint32_t major = 0;
  std::uint32_t minor = 99;
  system->GetOsVersion(major, minor);
  if (GetParam().exact_version) {
    EXPECT_EQ(major, GetParam().major);
    EXPECT_EQ(minor, GetParam().minor);
  } else {
    EXPECT_TRUE(major > GetParam().major || (major == GetParam().major && minor >= GetParam().minor))
        << major << "." << minor;
  }
#if defined(__x86_64__) || defined(__aarch64__) || defined(_WIN64)
  EXPECT_TRUE(system->IsWin64());
#endif
}

// A variable set for the test's scope reads back as set: unset is nothing,
// empty is "", and a long Korean value comes back whole (UTF-8 both ways).
TEST_P(SystemContract, EnvironmentTellsUnsetEmptyAndKoreanValues) {
  ASSERT_TRUE(GetParam().make_environment) << "the backend names its environment";
  const auto environment = GetParam().make_environment();
  const std::string long_korean = "발소리 증폭 " + std::string(1000, 'x');
  const struct {
    const char* what;
    std::optional<std::string> value;
  } cases[] = {
      {"unset", std::nullopt},
      {"empty", std::string()},
      {"long Korean", long_korean},
  };
  for (const auto& c : cases) {
    const testing::ScopedEnv variable("NIMBO_TEST_SETTING", c.value);
    EXPECT_EQ(environment->GetVariable("NIMBO_TEST_SETTING"), c.value) << c.what;
  }
}

}  // namespace nimbo::system_contract
