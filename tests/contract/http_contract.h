// HTTP GET and the file download as one suite that each real backend runs
// (posix over libcurl, win32 over WinINet) against a small server on
// 127.0.0.1 that the suite runs itself, and the address text the backends
// log. What only one backend has (FTP servers, the transport's own error
// text) stays in that backend's tests. A test binary instantiates it:
//
//   INSTANTIATE_TEST_SUITE_P(Backends, HttpContract,
//                            ::testing::Values(HttpBackend{"posix", [] { return ...; }}), HttpBackendName);
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace nimbo::http_contract {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct HttpBackend {
  std::string name;
  std::function<std::unique_ptr<platform::Http>()> make;
  // Addresses this backend refuses as an unsupported protocol, beside the
  // ones every backend refuses.
  std::vector<std::string> more_unsupported_urls = {};
  // How long a read time-out of 300 ms may take, measured around the call
  // (the system's timers differ in their grain).
  std::chrono::milliseconds least_timeout = 300ms;
  std::chrono::milliseconds most_timeout = 5s;
  // The backend's text for the last failed download, shown with a failure.
  std::function<std::string(platform::Http&)> last_download_error = {};
  // The request header by which the download asks every cache on the way to
  // step aside ("Cache-Control: no-cache" from libcurl, "Pragma: no-cache"
  // from WinINet).
  std::string no_cache_header = "Cache-Control: no-cache";
  // Whether a header's UTF-8 value comes back as sent. WinINet hands header
  // text over as 8-bit characters widened one by one, so only ASCII values
  // survive there (the program reads no other).
  bool utf8_header_values = true;
  // The backend's address text for logs and errors: the password of the
  // user information hidden.
  std::function<std::string(std::string_view)> redact_url = {};
};

inline std::string HttpBackendName(const ::testing::TestParamInfo<HttpBackend>& info) { return info.param.name; }

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline void CloseSocket(Socket socket) { ::closesocket(socket); }
inline constexpr int kSendFlags = 0;
inline constexpr int kShutBoth = SD_BOTH;
using AddressLength = int;
struct SocketsUser {
  SocketsUser() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~SocketsUser() { ::WSACleanup(); }
  SocketsUser(const SocketsUser&) = delete;
  SocketsUser& operator=(const SocketsUser&) = delete;
};
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline void CloseSocket(Socket socket) { ::close(socket); }
inline constexpr int kSendFlags = MSG_NOSIGNAL;
inline constexpr int kShutBoth = SHUT_RDWR;
using AddressLength = socklen_t;
struct SocketsUser {};
#endif

inline void SendText(Socket socket, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::send(socket, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 65536)), kSendFlags);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Answers each connection with the handler, given the request head.
class TinyHttpServer {
 public:
  using Handler = std::function<void(Socket socket, const std::string& request)>;

  explicit TinyHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressLength length = sizeof address;
    if (listen_ == kNoSocket || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TinyHttpServer() {
    stop_.store(true);
    // Either call ends the accept, depending on the system.
    ::shutdown(listen_, kShutBoth);
    CloseSocket(listen_);
    thread_.join();
  }
  TinyHttpServer(const TinyHttpServer&) = delete;
  TinyHttpServer& operator=(const TinyHttpServer&) = delete;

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
      const Socket connection = ::accept(listen_, nullptr, nullptr);
      if (connection == kNoSocket) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      handler_(connection, request);
      ::shutdown(connection, kShutBoth);
      CloseSocket(connection);
    }
  }

  SocketsUser sockets_;
  Handler handler_;
  Socket listen_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

inline std::string Response(int status, std::string_view reason, std::string_view body, std::string_view extra = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n" + std::string(extra) + "\r\n" + std::string(body);
}

// A port on which nothing listens.
inline int ClosedPort() {
  [[maybe_unused]] SocketsUser sockets;
  const Socket socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  AddressLength length = sizeof address;
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  CloseSocket(socket);
  return ntohs(address.sin_port);
}

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class HttpContract : public ::testing::TestWithParam<HttpBackend> {
 protected:
  void SetUp() override {
    http_ = GetParam().make();
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("nimbo-http-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(++counter));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void WriteText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  std::string LastDownloadError() {
    return GetParam().last_download_error ? GetParam().last_download_error(*http_) : std::string();
  }

  std::unique_ptr<platform::Http> http_;
  fs::path dir_;
};

TEST_P(HttpContract, AddressTextHidesOnlyThePassword) {
  const auto& redact = GetParam().redact_url;
  ASSERT_TRUE(redact) << "the backend names its address text";
  const struct {
    std::string_view url;
    std::string_view shown;
  } cases[] = {
      {"ftp://nimbo:s3cr%40t@127.0.0.1:2121/nimbo/", "ftp://nimbo:***@127.0.0.1:2121/nimbo/"},
      {"http://127.0.0.1/x", "http://127.0.0.1/x"},
      {"ftp://user@host/x", "ftp://user@host/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact(c.url), c.shown) << c.url;
  }
}

TEST_P(HttpContract, GetReturnsStatusBodyAndHeaders) {
  TinyHttpServer server([](Socket socket, const std::string& request) {
    if (request.find("GET /json ") == 0) {
      SendText(socket, Response(200, "OK", "{\"ip\":\"203.0.113.7\"}",
                                "Content-Type: application/json\r\nX-Nimbo: nimbo\r\nX-Nimbo-Text: 발소리\r\n"));
    } else {
      SendText(socket, Response(404, "Not Found", "missing"));
    }
  });
  platform::HttpRequest request;
  request.url = server.Url("/json");
  request.user_agent = "Mozilla/4.0";
  request.connect_timeout_ms = 3000;
  auto response = http_->Get(request);
  EXPECT_EQ(response.error, platform::HttpError::None) << response.error_text;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"ip\":\"203.0.113.7\"}");
  EXPECT_EQ(response.headers["content-type"], "application/json");
  EXPECT_EQ(response.headers["x-nimbo"], "nimbo");
  if (GetParam().utf8_header_values) {
    EXPECT_EQ(response.headers["x-nimbo-text"], "발소리");
  }
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_NE(server.Requests()[0].find("User-Agent: Mozilla/4.0\r\n"), std::string::npos) << server.Requests()[0];

  request.url = server.Url("/nothing");
  response = http_->Get(request);
  EXPECT_EQ(response.error, platform::HttpError::None);  // a response arrived
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "missing");
}

TEST_P(HttpContract, RedirectsFollowedOnlyWhenAsked) {
  TinyHttpServer server([](Socket socket, const std::string& request) {
    if (request.find("GET /old ") == 0) {
      SendText(socket, Response(302, "Found", "", "Location: /new\r\n"));
    } else {
      SendText(socket, Response(200, "OK", "new place"));
    }
  });
  platform::HttpRequest request;
  request.url = server.Url("/old");
  request.follow_redirects = false;
  auto response = http_->Get(request);
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.headers["location"], "/new");
  EXPECT_EQ(server.Requests().size(), 1u);

  request.follow_redirects = true;
  response = http_->Get(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "new place");
}

TEST_P(HttpContract, TransportFailuresAreClassified) {
  platform::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/json";
  request.connect_timeout_ms = 3000;
  auto response = http_->Get(request);
  EXPECT_EQ(response.error, platform::HttpError::ConnectFailed) << response.error_text;
  EXPECT_EQ(response.status, 0);
  EXPECT_FALSE(response.error_text.empty());

  std::vector<std::string> unsupported = {"gopher://127.0.0.1/x", "not a url"};
  unsupported.insert(unsupported.end(), GetParam().more_unsupported_urls.begin(),
                     GetParam().more_unsupported_urls.end());
  for (const std::string& url : unsupported) {
    request.url = url;
    response = http_->Get(request);
    EXPECT_EQ(response.error, platform::HttpError::Protocol) << url;
    EXPECT_TRUE(response.body.empty()) << url;
  }
}

TEST_P(HttpContract, StalledServerFailsAfterTheReadTimeout) {
  // A server that answers nothing at all, and one that stops in the body.
  for (const std::string_view sent :
       {std::string_view(), std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial")}) {
    std::atomic<bool> release{false};
    TinyHttpServer server([&](Socket socket, const std::string&) {
      SendText(socket, sent);
      WaitUntil([&] { return release.load(); }, 10s);
    });
    platform::HttpRequest request;
    request.url = server.Url("/slow");
    request.read_timeout_ms = 300;
    const auto start = std::chrono::steady_clock::now();
    const auto response = http_->Get(request);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    release.store(true);
    EXPECT_EQ(response.error, platform::HttpError::Timeout) << sent << " " << response.error_text;
    EXPECT_EQ(response.status, 0) << sent;
    EXPECT_TRUE(response.body.empty()) << sent;
    EXPECT_GE(elapsed, GetParam().least_timeout) << sent;
    EXPECT_LT(elapsed, GetParam().most_timeout) << sent;  // far below the server's stall: the time-out cut it
  }
}

TEST_P(HttpContract, DownloadReplacesTheFileOnlyWhenComplete) {
  const std::string package(300 * 1024, 'z');
  TinyHttpServer server([&](Socket socket, const std::string& request) {
    if (request.find("GET /nimbo/nimbo.1.0.2602.913.zip ") == 0) {
      SendText(socket, Response(200, "OK", package));
    } else if (request.find("GET /cut ") == 0) {
      SendText(socket, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nonly a part");
    } else {
      SendText(socket, Response(404, "Not Found", "no such package"));
    }
  });
  const fs::path file = dir_ / "nimbo.1.0.2602.913.zip";
  http_->ClearUrlCache();
  ASSERT_TRUE(http_->DownloadToFile(server.Url("/nimbo/nimbo.1.0.2602.913.zip"), file)) << LastDownloadError();
  EXPECT_EQ(ReadText(file), package);
  // The download bypasses every cache on the way.
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_NE(server.Requests()[0].find(GetParam().no_cache_header + "\r\n"), std::string::npos) << server.Requests()[0];

  WriteText(file, "previous");
  EXPECT_FALSE(http_->DownloadToFile(server.Url("/missing.zip"), file));
  EXPECT_FALSE(http_->DownloadToFile(server.Url("/cut"), file));
  EXPECT_EQ(ReadText(file), "previous");
  const fs::path other = dir_ / "other.zip";
  EXPECT_FALSE(http_->DownloadToFile(server.Url("/cut"), other));
  EXPECT_FALSE(fs::exists(other));
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++count;
  EXPECT_EQ(count, 1u);  // no partial file left anywhere
  EXPECT_FALSE(http_->DownloadToFile(server.Url("/x"), dir_ / "no" / "folder.zip"));
}

}  // namespace nimbo::http_contract
