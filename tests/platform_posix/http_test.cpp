// HTTP against a small server on 127.0.0.1 run by the test, FTP against a
// real FTP server (pyftpdlib) when it is installed.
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

#include "platform/posix/posix_http.h"
#include "platform/posix/posix_util.h"
#include "test_support.h"

namespace nimbo::posix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

void SendText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Answers each connection with the handler, given the request head.
class TinyHttpServer {
 public:
  using Handler = std::function<void(int fd, const std::string& request)>;

  explicit TinyHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_.get(), 16) != 0 ||
        ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TinyHttpServer() {
    stop_.store(true);
    ::shutdown(listen_.get(), SHUT_RDWR);
    thread_.join();
  }

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<std::string> Requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (!stop_.load()) {
      UniqueFd connection(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      handler_(connection.get(), request);
    }
  }

  Handler handler_;
  UniqueFd listen_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string Response(int status, std::string_view reason, std::string_view body, std::string_view extra = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n" + std::string(extra) + "\r\n" + std::string(body);
}

// A port on which nothing listens.
int ClosedPort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(PosixHttpTest, GetReturnsStatusBodyAndHeaders) {
  TinyHttpServer server([](int fd, const std::string& request) {
    if (request.find("GET /json ") == 0) {
      SendText(fd, Response(200, "OK", "{\"ip\":\"203.0.113.7\"}", "Content-Type: application/json\r\nX-Nimbo: 발소리\r\n"));
    } else {
      SendText(fd, Response(404, "Not Found", "missing"));
    }
  });
  PosixHttp http;
  platform::HttpRequest request;
  request.url = server.Url("/json");
  request.user_agent = "NimboTest/1.0";
  request.connect_timeout_ms = 3000;
  auto response = http.Get(request);
  EXPECT_EQ(response.error, platform::HttpError::None);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"ip\":\"203.0.113.7\"}");
  EXPECT_EQ(response.headers["content-type"], "application/json");
  EXPECT_EQ(response.headers["x-nimbo"], "발소리");
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_NE(server.Requests()[0].find("User-Agent: NimboTest/1.0\r\n"), std::string::npos);

  request.url = server.Url("/nothing");
  response = http.Get(request);
  EXPECT_EQ(response.error, platform::HttpError::None);  // a response arrived
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "missing");
}

TEST(PosixHttpTest, RedirectsFollowedOnlyWhenAsked) {
  TinyHttpServer server([](int fd, const std::string& request) {
    if (request.find("GET /old ") == 0) {
      SendText(fd, Response(302, "Found", "", "Location: /new\r\n"));
    } else {
      SendText(fd, Response(200, "OK", "new place"));
    }
  });
  PosixHttp http;
  platform::HttpRequest request;
  request.url = server.Url("/old");
  request.follow_redirects = false;
  auto response = http.Get(request);
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.headers["location"], "/new");
  EXPECT_EQ(server.Requests().size(), 1u);

  request.follow_redirects = true;
  response = http.Get(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "new place");
}

TEST(PosixHttpTest, TransportFailuresAreClassified) {
  PosixHttp http;
  platform::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/json";
  request.connect_timeout_ms = 3000;
  auto response = http.Get(request);
  EXPECT_EQ(response.error, platform::HttpError::ConnectFailed);
  EXPECT_EQ(response.status, 0);
  EXPECT_FALSE(response.error_text.empty());

  for (const char* url : {"gopher://127.0.0.1/x", "file:///etc/passwd", "not a url"}) {
    request.url = url;
    response = http.Get(request);
    EXPECT_EQ(response.error, platform::HttpError::Protocol) << url;
    EXPECT_TRUE(response.body.empty()) << url;
  }
}

TEST(PosixHttpTest, StalledServerFailsAfterTheReadTimeout) {
  // A server that answers nothing at all, and one that stops in the body.
  for (const std::string_view sent : {std::string_view(), std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial")}) {
    std::atomic<bool> release{false};
    TinyHttpServer server([&](int fd, const std::string&) {
      SendText(fd, sent);
      test::WaitUntil([&] { return release.load(); }, 10s);
    });
    PosixHttp http;
    platform::HttpRequest request;
    request.url = server.Url("/slow");
    request.read_timeout_ms = 300;
    const auto start = std::chrono::steady_clock::now();
    const auto response = http.Get(request);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    release.store(true);
    EXPECT_EQ(response.error, platform::HttpError::Timeout) << sent;
    EXPECT_EQ(response.status, 0) << sent;
    EXPECT_TRUE(response.body.empty()) << sent;
    EXPECT_GE(elapsed, 300ms) << sent;
    EXPECT_LT(elapsed, 5s) << sent;  // far below the server's stall, so the time-out cut it
  }
}

TEST(PosixHttpTest, DownloadReplacesTheFileOnlyWhenComplete) {
  const std::string package(300 * 1024, 'z');
  TinyHttpServer server([&](int fd, const std::string& request) {
    if (request.find("GET /nimbo/nimbo.1.0.2602.913.zip ") == 0) {
      SendText(fd, Response(200, "OK", package));
    } else if (request.find("GET /cut ") == 0) {
      SendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nonly a part");
    } else {
      SendText(fd, Response(404, "Not Found", "no such package"));
    }
  });
  TempDir dir;
  PosixHttp http;
  const fs::path file = dir.path() / "nimbo.1.0.2602.913.zip";
  ASSERT_TRUE(http.DownloadToFile(server.Url("/nimbo/nimbo.1.0.2602.913.zip"), file));
  EXPECT_EQ(test::ReadText(file), package);
  EXPECT_NE(server.Requests()[0].find("Cache-Control: no-cache"), std::string::npos);

  test::WriteText(file, "previous");
  EXPECT_FALSE(http.DownloadToFile(server.Url("/missing.zip"), file));
  EXPECT_FALSE(http.DownloadToFile(server.Url("/cut"), file));
  EXPECT_EQ(test::ReadText(file), "previous");
  const fs::path other = dir.path() / "other.zip";
  EXPECT_FALSE(http.DownloadToFile(server.Url("/cut"), other));
  EXPECT_FALSE(fs::exists(other));
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++count;
  EXPECT_EQ(count, 1u);  // no partial file left anywhere
  EXPECT_FALSE(http.DownloadToFile(server.Url("/x"), dir.path() / "no" / "folder.zip"));
}

TEST(PosixHttpTest, RedactUrlHidesThePassword) {
  EXPECT_EQ(RedactUrl("ftp://nimbo:s3cr%40t@127.0.0.1:2121/nimbo/"), "ftp://nimbo:***@127.0.0.1:2121/nimbo/");
  EXPECT_EQ(RedactUrl("http://127.0.0.1/x"), "http://127.0.0.1/x");
  EXPECT_EQ(RedactUrl("ftp://user@host/x"), "ftp://user@host/x");
}

// pyftpdlib from Debian's python3-pyftpdlib, on a free local port.
class FtpServer {
 public:
  FtpServer(const fs::path& root, const std::string& user, const std::string& password) {
    port_ = ClosedPort();
    pid_ = ::fork();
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
  EXPECT_FALSE(http.LastDownloadError().empty());
  EXPECT_EQ(http.LastDownloadError().find(password), std::string::npos);
  const std::string missing = "ftp://nimbo:" + password + "@127.0.0.1:" + std::to_string(server.port()) +
                              "/nimbo/nimbo.9.9.9.9.zip";
  EXPECT_FALSE(http.DownloadToFile(missing, file));
  EXPECT_EQ(http.LastDownloadError().find(password), std::string::npos);
  EXPECT_NE(http.LastDownloadError().find("***"), std::string::npos);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace nimbo::posix
