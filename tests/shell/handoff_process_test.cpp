// Two real processes of the nimbo program on Linux: the first start takes
// the instance lock and listens; a second start hands its argument to it and
// ends with exit code 0; the first receives the argument exactly.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path BinDir() {
  const char* dir = std::getenv("NIMBO_BIN_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path();
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts program with the arguments, stderr and stdout into `output`, and
// the given runtime folder (where the lock and the sockets live).
pid_t Start(const fs::path& program, const std::vector<std::string>& args, const fs::path& output,
            const fs::path& runtime_dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    dup2(fd, STDOUT_FILENO);
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    // No display: the first copy runs headless and says what it receives.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    // Nothing here may reach a real service or the network.
    setenv("NIMBO_AD_SERVER_HOME", "http://127.0.0.1:9", 1);
    std::vector<char*> argv;
    std::string program_text = program.string();
    argv.push_back(program_text.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program_text.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits (real time, bounded) until the file holds `needle`.
bool WaitForText(const fs::path& file, const std::string& needle, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ReadAll(file).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -2;
}

class HandOffProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = BinDir() / "nimbo";
    if (BinDir().empty() || !fs::exists(program_)) GTEST_SKIP() << "build/bin/nimbo is not built";
    dir_ = fs::temp_directory_path() / ("nimbo-handoff-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    if (first_ > 0) {
      kill(first_, SIGTERM);
      WaitExit(first_, 5000ms);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path program_;
  fs::path dir_;
  pid_t first_ = -1;
};

TEST_F(HandOffProcessTest, ASecondStartHandsItsArgumentToTheFirst) {
  const fs::path first_out = dir_ / "first.txt";
  first_ = Start(program_, {}, first_out, dir_ / "run");
  ASSERT_TRUE(WaitForText(first_out, "listening for hand-offs", 20s)) << ReadAll(first_out);

  const std::vector<std::string> arguments = {
      "section",
      R"(it's "quoted" C:\path\ 발소리 증폭)",
      "",
  };
  int n = 0;
  for (const std::string& argument : arguments) {
    const fs::path second_out = dir_ / ("second" + std::to_string(n++) + ".txt");
    const pid_t second = Start(program_, {argument}, second_out, dir_ / "run");
    EXPECT_EQ(WaitExit(second, 20s), 0) << ReadAll(second_out);
    // The later start wrote its hand-off text (double quotes kept) directly.
    EXPECT_NE(ReadAll(second_out).find("{\"command\":\""), std::string::npos) << ReadAll(second_out);
    // The first copy received exactly the argument.
    EXPECT_TRUE(WaitForText(first_out, "would show the view \"" + argument + "\"\n", 10s))
        << "argument: " << argument << "\nfirst copy:\n" << ReadAll(first_out);
  }
  // The first copy is still running.
  EXPECT_EQ(waitpid(first_, nullptr, WNOHANG), 0);
}

TEST_F(HandOffProcessTest, AStartWithNoRunningCopyTakesTheLock) {
  const fs::path out = dir_ / "only.txt";
  first_ = Start(program_, {"section"}, out, dir_ / "run");
  EXPECT_TRUE(WaitForText(out, "listening for hand-offs", 20s)) << ReadAll(out);
}

}  // namespace
