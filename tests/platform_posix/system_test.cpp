// Debug output, libraries, adapters and the environment. Libraries and the
// machine's identity run the shared suite (contract/system_contract.h), the
// event loop its own (contract/event_loop_contract.h, in contract_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "contract/system_contract.h"
#include "platform/posix/posix_event_loop.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/posix_system.h"
#include "test_support.h"

namespace nimbo::posix {
namespace {

using namespace std::chrono_literals;
using system_contract::SystemBackend;
using system_contract::SystemContract;
using test::TempDir;

// Four threads each write 200 lines of over 300 bytes. Every line must come out whole: it starts
// with the prefix, ends in exactly 300 x's, and there are 800 distinct prefixes (4 × 200), so none
// is lost or merged. The empty Write must yield an empty line. The inner block ends before the
// file is read back.
TEST(PosixDebugOutputTest, OneWholeLinePerCallFromManyThreads) {
  TempDir dir;
  const auto file = dir.path() / "debug.txt";
  {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    PosixDebugOutput debug(fd.get());
    debug.Write("nimbo : 발소리 증폭 \"quoted\"");
    debug.Write("");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&debug, t] {
        for (int i = 0; i < 200; ++i) {
          debug.Write("nimbo : thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(300, 'x'));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::istringstream in(test::ReadText(file));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "nimbo : 발소리 증폭 \"quoted\"");
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "");
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.rfind("nimbo : thread ", 0), 0u) << line;
    EXPECT_EQ(line.size() - line.find_last_not_of('x') - 1, 300u) << line;
    // Cutting at " xxx" leaves "nimbo : thread t line i", which differs for every write.
    seen.insert(line.substr(0, line.find(" xxx")));
  }
  EXPECT_EQ(seen.size(), 800u);
}

// The shared contract suite runs against the posix libraries, system info and environment. Each is
// made fresh by its factory lambda.
INSTANTIATE_TEST_SUITE_P(
    Backends, SystemContract,
    ::testing::Values(SystemBackend{"posix", [] { return std::make_unique<PosixLibraries>(); },
                                    [] { return std::make_unique<PosixSystemInfo>(); }, NIMBO_POSIX_TEST_LIBRARY,
                                    "/no/such/MivexEqualizer.so", 10, 0, /*exact_version=*/true,
                                    [] { return std::make_unique<PosixEnvironment>(0, nullptr); }}),
    system_contract::SystemBackendName);

// Only an adapter named "lo" is checked. Without one the loop checks nothing.
TEST(PosixSystemInfoTest, TheLoopbackAdapterHasNoAddress) {
  PosixSystemInfo system;
  std::vector<platform::NetworkAdapter> adapters;
  ASSERT_TRUE(system.GetAdapters(adapters));
  for (const auto& adapter : adapters) {
    if (adapter.name == "lo") {
      EXPECT_TRUE(adapter.address.empty());  // all zero: no address
    }
  }
}

// The command line is exactly main's argv. A variable set to "" reads back as "" and not nullopt,
// and an unset one reads back as nullopt. Every service but ui and webviews is filled.
TEST(PosixPlatformTest, FillsTheServiceTableFromMainsArguments) {
  std::string program = "/opt/nimbo/nimbo";
  std::string first = "발소리 증폭";
  char* argv[] = {program.data(), first.data(), nullptr};
  test::ScopedEnv setting("NIMBO_TEST_SETTING", "");
  PosixPlatform posix(2, argv);
  platform::Platform& table = posix.Get();
  EXPECT_EQ(table.environment->CommandLine(), (std::vector<std::string>{program, first}));
  EXPECT_EQ(table.environment->GetVariable("NIMBO_TEST_SETTING"), std::optional<std::string>(""));
  EXPECT_EQ(table.environment->GetVariable("NIMBO_TEST_UNSET_SETTING"), std::nullopt);
  EXPECT_NE(table.files, nullptr);
  EXPECT_NE(table.shell, nullptr);
  EXPECT_NE(table.http, nullptr);
  EXPECT_NE(table.payloads, nullptr);
  EXPECT_NE(table.zip, nullptr);
  EXPECT_NE(table.system, nullptr);
  EXPECT_NE(table.debug, nullptr);
  EXPECT_NE(table.libraries, nullptr);
  EXPECT_NE(table.instance, nullptr);
  EXPECT_NE(table.loop, nullptr);
  EXPECT_EQ(table.ui, nullptr);
  EXPECT_EQ(table.webviews, nullptr);
}

}  // namespace
}  // namespace nimbo::posix
