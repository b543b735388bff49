// HTTP against a small server on 127.0.0.1 run by the test; the FTP update
// download against pyftpdlib when the test driver started one
// (NIMBO_TEST_FTP_PORT, see with_servers.sh).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/win32/win32_http.h"
#include "platform/win32/win32_util.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NullDebug final : public platform::DebugOutput {
 public:
  void Write(std::string_view line) override {
    const std::lock_guard lock(mutex_);
    lines.emplace_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> lines;
};

struct WinsockUser {
  WinsockUser() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUser() { ::WSACleanup(); }
};

void SendText(SOCKET socket, std::string_view text) {
  while (!text.empty()) {
    const int n = ::send(socket, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 65536)), 0);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Answers each connection with the handler, given the request head.
class TinyHttpServer {
 public:
  using Handler = std::function<void(SOCKET socket, const std::string& request)>;

  explicit TinyHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TinyHttpServer() {
    stop_.store(true);
    ::closesocket(listen_);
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
      const SOCKET connection = ::accept(listen_, nullptr, nullptr);
      if (connection == INVALID_SOCKET) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      handler_(connection, request);
      ::shutdown(connection, SD_BOTH);
      ::closesocket(connection);
    }
  }

  WinsockUser winsock_;
  Handler handler_;
  SOCKET listen_ = INVALID_SOCKET;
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
  WinsockUser winsock;
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(socket);
  return ntohs(address.sin_port);
}

class Win32HttpTest : public ::testing::Test {
 protected:
  NullDebug debug_;
  Win32Http http_{debug_};
};

TEST_F(Win32HttpTest, GetReturnsStatusBodyAndHeaders) {
  TinyHttpServer server([](SOCKET socket, const std::string& request) {
    if (request.find("GET /json ") == 0) {
      SendText(socket, Response(200, "OK", "{\"ip\":\"203.0.113.7\"}", "Content-Type: application/json\r\nX-Nimbo: nimbo\r\n"));
    } else {
      SendText(socket, Response(404, "Not Found", "missing"));
    }
  });
  platform::HttpRequest request;
  request.url = server.Url("/json");
  request.user_agent = "Mozilla/4.0";
  request.connect_timeout_ms = 3000;
  auto response = http_.Get(request);
  EXPECT_EQ(response.error, platform::HttpError::None) << response.error_text;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"ip\":\"203.0.113.7\"}");
  EXPECT_EQ(response.headers["content-type"], "application/json");
  EXPECT_EQ(response.headers["x-nimbo"], "nimbo");
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_NE(server.Requests()[0].find("User-Agent: Mozilla/4.0\r\n"), std::string::npos) << server.Requests()[0];

  request.url = server.Url("/nothing");
  response = http_.Get(request);
  EXPECT_EQ(response.error, platform::HttpError::None);  // a response arrived
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "missing");
}

TEST_F(Win32HttpTest, RedirectsFollowedOnlyWhenAsked) {
  TinyHttpServer server([](SOCKET socket, const std::string& request) {
    if (request.find("GET /old ") == 0) {
      SendText(socket, Response(302, "Found", "", "Location: /new\r\n"));
    } else {
      SendText(socket, Response(200, "OK", "new place"));
    }
  });
  platform::HttpRequest request;
  request.url = server.Url("/old");
  request.follow_redirects = false;
  auto response = http_.Get(request);
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.headers["location"], "/new");
  EXPECT_EQ(server.Requests().size(), 1u);

  request.follow_redirects = true;
  response = http_.Get(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "new place");
}

TEST_F(Win32HttpTest, TransportFailuresAreClassified) {
  platform::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/json";
  request.connect_timeout_ms = 3000;
  auto response = http_.Get(request);
  EXPECT_EQ(response.error, platform::HttpError::ConnectFailed) << response.error_text;
  EXPECT_EQ(response.status, 0);
  EXPECT_FALSE(response.error_text.empty());

  for (const char* url : {"gopher://127.0.0.1/x", "file:///C:/windows/win.ini", "not a url", "ftp://127.0.0.1/"}) {
    request.url = url;
    response = http_.Get(request);
    EXPECT_EQ(response.error, platform::HttpError::Protocol) << url;
    EXPECT_TRUE(response.body.empty()) << url;
  }
}

TEST_F(Win32HttpTest, StalledServerFailsAfterTheReadTimeout) {
  for (const std::string_view sent :
       {std::string_view(), std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial")}) {
    std::atomic<bool> release{false};
    TinyHttpServer server([&](SOCKET socket, const std::string&) {
      SendText(socket, sent);
      test::WaitUntil([&] { return release.load(); }, 10s);
    });
    platform::HttpRequest request;
    request.url = server.Url("/slow");
    request.read_timeout_ms = 300;
    const auto start = std::chrono::steady_clock::now();
    const auto response = http_.Get(request);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    release.store(true);
    EXPECT_EQ(response.error, platform::HttpError::Timeout) << sent << " " << response.error_text;
    EXPECT_GE(elapsed, 250ms) << sent;
    EXPECT_LT(elapsed, 8s) << sent;  // far below the server's stall, so the time-out cut it
  }
}

TEST_F(Win32HttpTest, DownloadReplacesTheFileOnlyWhenComplete) {
  const std::string package(300 * 1024, 'z');
  TinyHttpServer server([&](SOCKET socket, const std::string& request) {
    if (request.find("GET /nimbo/nimbo.1.0.2602.913.zip ") == 0) {
      SendText(socket, Response(200, "OK", package));
    } else if (request.find("GET /cut ") == 0) {
      SendText(socket, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nonly a part");
    } else {
      SendText(socket, Response(404, "Not Found", "no such package"));
    }
  });
  test::TempDir dir;
  const fs::path file = dir.path() / "nimbo.1.0.2602.913.zip";
  http_.ClearUrlCache();
  ASSERT_TRUE(http_.DownloadToFile(server.Url("/nimbo/nimbo.1.0.2602.913.zip"), file)) << http_.LastDownloadError();
  EXPECT_EQ(test::ReadText(file), package);

  test::WriteText(file, "previous");
  EXPECT_FALSE(http_.DownloadToFile(server.Url("/missing.zip"), file));
  EXPECT_FALSE(http_.DownloadToFile(server.Url("/cut"), file));
  EXPECT_EQ(test::ReadText(file), "previous");
  const fs::path other = dir.path() / "other.zip";
  EXPECT_FALSE(http_.DownloadToFile(server.Url("/cut"), other));
  EXPECT_FALSE(fs::exists(other));
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++count;
  EXPECT_EQ(count, 1u);  // no partial file left anywhere
  EXPECT_FALSE(http_.DownloadToFile(server.Url("/x"), dir.path() / "no" / "folder.zip"));
}

TEST(Win32UrlTextTest, PasswordsAreHiddenAndAccountsPutIntoTheAddress) {
  EXPECT_EQ(RedactUrl("ftp://nimbo:s3cr%40t@127.0.0.1:2121/nimbo/"), "ftp://nimbo:***@127.0.0.1:2121/nimbo/");
  EXPECT_EQ(RedactUrl("http://127.0.0.1/x"), "http://127.0.0.1/x");
  EXPECT_EQ(RedactUrl("ftp://user@host/x"), "ftp://user@host/x");
  EXPECT_EQ(RedactUrl("http://host/a@b:c"), "http://host/a@b:c") << "an @ in the path is no user information";

  EXPECT_EQ(UrlWithAccount("ftp://127.0.0.1:2121/nimbo/x.zip", "nimbo", "p@ss:w/rd"),
            "ftp://nimbo:p%40ss%3Aw%2Frd@127.0.0.1:2121/nimbo/x.zip");
  EXPECT_EQ(UrlWithAccount("ftp://a:b@host/x", "nimbo", "other"), "ftp://a:b@host/x") << "the address's own wins";
  EXPECT_EQ(UrlWithAccount("ftp://host/x", "", "pw"), "ftp://host/x");
  EXPECT_EQ(UrlWithAccount("ftp://host/x", "anon", ""), "ftp://anon@host/x");
}

TEST(Win32FtpTest, DownloadsWithTheAccountAndNeverShowsThePassword) {
  const std::string port = test::Setting("NIMBO_TEST_FTP_PORT");
  const std::string root = test::Setting("NIMBO_TEST_FTP_ROOT");
  const std::string password = test::Setting("NIMBO_TEST_FTP_PASSWORD");
  if (port.empty() || root.empty() || password.empty()) {
    GTEST_SKIP() << "no FTP server: run through with_servers.sh (python3-pyftpdlib)";
  }
  const std::string package = test::ReadText(fs::path(Wide(root)) / "nimbo" / "nimbo.1.0.2602.913.zip");
  ASSERT_FALSE(package.empty());
  NullDebug debug;
  Win32Http http(debug);
  test::TempDir dir;
  const std::string base = "ftp://127.0.0.1:" + port + "/nimbo/";
  const fs::path file = dir.path() / "nimbo.1.0.2602.913.zip";

  // The account given apart, as the update takes it from the settings.
  ASSERT_TRUE(http.DownloadToFile(base + "nimbo.1.0.2602.913.zip", file, "nimbo", password))
      << http.LastDownloadError();
  EXPECT_EQ(test::ReadText(file), package);
  fs::remove(file);

  // Refused log-in and a missing package fail, leave nothing, and say why
  // without the password.
  EXPECT_FALSE(http.DownloadToFile(base + "nimbo.1.0.2602.913.zip", file, "nimbo", "wrong-" + password));
  EXPECT_FALSE(http.LastDownloadError().empty());
  EXPECT_FALSE(http.DownloadToFile(base + "nimbo.9.9.9.9.zip", file, "nimbo", password));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  for (const auto& line : debug.lines) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
  EXPECT_EQ(debug.lines.size(), 2u);
}

}  // namespace
}  // namespace nimbo::win32
