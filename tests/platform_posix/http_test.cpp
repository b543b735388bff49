// HTTP and the download run the shared suite (contract/http_contract.h)
// against its server on 127.0.0.1; FTP runs against a real FTP server
// (pyftpdlib) when it is installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "contract/http_contract.h"
#include "platform/posix/posix_http.h"
#include "platform/posix/posix_util.h"
#include "test_support.h"

namespace nimbo::posix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

using http_contract::ClosedPort;
using http_contract::HttpBackend;
using http_contract::HttpContract;

INSTANTIATE_TEST_SUITE_P(
    Backends, HttpContract,
    ::testing::Values(HttpBackend{"posix", [] { return std::make_unique<PosixHttp>(); }, {"file:///etc/passwd"}, 300ms,
                                  5s, [](platform::Http& http) {
                                    // The suite passes back a platform::Http; the downcast holds
                                    // only because this backend's factory makes nothing but
                                    // PosixHttp.
                                    return static_cast<PosixHttp&>(http).LastDownloadError();
                                  },
                                  "Cache-Control: no-cache", true, [](std::string_view url) { return RedactUrl(url); }}),
    http_contract::HttpBackendName);

// pyftpdlib from Debian's python3-pyftpdlib, on a free local port.
class FtpServer {
 public:
  FtpServer(const fs::path& root, const std::string& user, const std::string& password) {
    // The port is picked before the fork, so the parent knows where to probe and the child can
    // pass the same port to pyftpdlib.
    port_ = ClosedPort();
    pid_ = ::fork();
    // In the child, the server's output goes to /dev/null; if execl returns, _exit(127) ends the
    // child at once without running destructors it copied from the parent.
    if (pid_ == 0) {
      const std::string port = std::to_string(port_);
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
      ::execl("/usr/bin/python3", "python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", port.c_str(), "-u",
              user.c_str(), "-P", password.c_str(), "-d", root.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ready_ = test::WaitUntil(
        [&] {
          // The predicate returns true in two cases: an exited child, reaped here without blocking
          // and marked by pid_ = -1, or a successful connect. The pid_ > 0 check after WaitUntil
          // tells these apart, so an early exit leaves ready_ false.
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;  // ended: not ready
          }
          UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_port = htons(static_cast<std::uint16_t>(port_));
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        },
        10s) &&
             pid_ > 0;
  }
  // Only a child still marked as running is stopped and reaped; after a timeout ready_ is false
  // but pid_ is still set, so that child is killed here too.
  ~FtpServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

TEST(PosixFtpTest, DownloadsWithCredentialsAndNeverShowsThePassword) {
  TempDir root;
  fs::create_directories(root.path() / "nimbo");
  const std::string package = "PK fake package " + std::string(70000, 'p');
  test::WriteText(root.path() / "nimbo" / "nimbo.1.0.2602.913.zip", package);
  const std::string password = "p4ss-Word";
  FtpServer server(root.path(), "nimbo", password);
  if (!server.ready()) GTEST_SKIP() << "no FTP server: install python3-pyftpdlib (scripts/packages.txt)";

  TempDir dir;
  PosixHttp http;
  const std::string base = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/nimbo/";
  const fs::path file = dir.path() / "nimbo.1.0.2602.913.zip";

  // Credentials in the address's user information, as the update address carries them.
  const std::string with_userinfo = "ftp://nimbo:" + password + "@127.0.0.1:" + std::to_string(server.port()) +
                                    "/nimbo/nimbo.1.0.2602.913.zip";
  // The credentials travel inside the address itself; the error text is printed only if the
  // download fails.
  ASSERT_TRUE(http.DownloadToFile(with_userinfo, file)) << http.LastDownloadError();
  EXPECT_EQ(test::ReadText(file), package);
  fs::remove(file);

  // Or given apart.
  ASSERT_TRUE(http.DownloadToFile(base + "nimbo.1.0.2602.913.zip", file, "nimbo", password))
      << http.LastDownloadError();
  EXPECT_EQ(test::ReadText(file), package);
  fs::remove(file);

  // Refused log-in and a missing package fail, leave nothing, and say why
  // without the password.
  EXPECT_FALSE(http.DownloadToFile(base + "nimbo.1.0.2602.913.zip", file, "nimbo", "wrong-" + password));
  // A refused log-in must give a reason, and that reason must not contain the password passed as
  // an argument.
  EXPECT_FALSE(http.LastDownloadError().empty());
  EXPECT_EQ(http.LastDownloadError().find(password), std::string::npos);
  const std::string missing = "ftp://nimbo:" + password + "@127.0.0.1:" + std::to_string(server.port()) +
                              "/nimbo/nimbo.9.9.9.9.zip";
  EXPECT_FALSE(http.DownloadToFile(missing, file));
  EXPECT_EQ(http.LastDownloadError().find(password), std::string::npos);
  // Here the password sits in the address; the error must leave it out and carry the *** marker
  // instead.
  EXPECT_NE(http.LastDownloadError().find("***"), std::string::npos);
  // Neither failure may leave a partial file behind, and the download folder must end up empty.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace nimbo::posix
