// The reference service answers what the launcher asks for, over a real
// loopback connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "http_server.h"
#include "reference_service.h"

namespace nimbo::service {
namespace {

// status stays 0 when the connection or the reply fails; the tests use this to tell that nobody
// answered.
struct RawResponse {
  int status = 0;
  std::string head;
  std::string body;
};

// Sends one request over a fresh loopback socket with Connection: close and reads until the peer
// closes, so the whole reply is in hand before parsing. request_line may carry extra header lines
// joined by CRLF, as the POST case does.
RawResponse Fetch(std::uint16_t port, const std::string& request_line) {
  RawResponse out;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  const std::string request = request_line + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string data;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) data.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // A reply without the blank line that ends the head leaves status at 0.
  const std::size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return out;
  out.head = data.substr(0, end);
  out.body = data.substr(end + 4);
  // The code sits at offset 9 of a head starting "HTTP/1.1 "; "HTTP/1.1 404 Not Found" gives 404.
  out.status = std::stoi(out.head.substr(9, 3));
  return out;
}

// Each test gets its own server on a free port. options_ is declared before server_, so the
// handler refers to a constructed member, and the server is destroyed, and stopped, before
// options_.
class ReferenceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.pages = NIMBO_SERVICE_PAGES;
    options_.version = "1.2.3.4";
    // A fixed base URL, unrelated to the bound port, keeps the expected addresses in the
    // configuration predictable.
    options_.base_url = "http://127.0.0.1:9";
    std::string error;
    ASSERT_TRUE(server_.Start("127.0.0.1", 0, error)) << error;
  }

  ServiceOptions options_;
  HttpServer server_{[this](const Request& r) { return HandleRequest(options_, r); }};
};

TEST_F(ReferenceServiceTest, ConfigurationNamesVersionPagesAndStreamingHomes) {
  // The route ignores the query, so apptype does not change the answer.
  const RawResponse r = Fetch(server_.Port(), "GET /inst/mivex_ott.html?apptype=nimbo HTTP/1.1");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("application/json"), std::string::npos);
  for (const char* expected :
       {"\"ver\":\"1.2.3.4\"", "\"nimbo_url\":\"http://127.0.0.1:9/portal/index.html\"",
        "\"soundboost_url\":\"http://127.0.0.1:9/sound_booster/index.html\"",
        "\"ott_url_test\":", "\"section_url\":", "\"top_height\":47", "\"scale\":0",
        "\"netflix\":{\"home\":\"https://www.netflix.com/kr/\"}"}) {
    EXPECT_NE(r.body.find(expected), std::string::npos) << expected << " in " << r.body;
  }
}

TEST_F(ReferenceServiceTest, AddressLookupAnswersTheCallersAddressOrTheConfiguredOne) {
  EXPECT_NE(Fetch(server_.Port(), "GET /json HTTP/1.1").body.find("\"ip\":\"127.0.0.1\""),
            std::string::npos);
  // Changed while the server runs; the handler reads options_ afresh on every request.
  options_.public_ip = "203.0.113.7";
  EXPECT_NE(Fetch(server_.Port(), "GET /json HTTP/1.1").body.find("\"ip\":\"203.0.113.7\""),
            std::string::npos);
}

TEST_F(ReferenceServiceTest, PagesSpeakTheLauncherProtocol) {
  const RawResponse navi = Fetch(server_.Port(), "GET /sound_booster/navi.html HTTP/1.1");
  ASSERT_EQ(navi.status, 200);
  EXPECT_NE(navi.body.find("select_catagory"), std::string::npos);
  const RawResponse boost = Fetch(server_.Port(), "GET /sound_booster/index.html?type=nimbo HTTP/1.1");
  ASSERT_EQ(boost.status, 200);
  for (const char* fn : {"fn_load", "soundboost_info", "\"volume\"", "\"sound_all\"", "발소리"}) {
    EXPECT_NE(boost.body.find(fn), std::string::npos) << fn;
  }
  EXPECT_EQ(Fetch(server_.Port(), "GET /game/news/?mode=rank HTTP/1.1").status, 200);
  EXPECT_EQ(Fetch(server_.Port(), "GET /common/bridge.js HTTP/1.1").status, 200);
}

TEST_F(ReferenceServiceTest, RefusesPathsOutsideThePagesAndBadRequests) {
  struct Case {
    const char* request;
    int status;
  };
  // The encoded dot-dot case relies on the path reaching ServeFile already decoded. GARBAGE never
  // reaches the handler; the library answers it with 400 itself.
  for (const Case& c : {Case{"GET /../CMakeLists.txt HTTP/1.1", 403},
                        Case{"GET /%2e%2e/CMakeLists.txt HTTP/1.1", 403},
                        Case{"GET /missing.html HTTP/1.1", 404},
                        Case{"POST /json HTTP/1.1\r\nContent-Length: 0", 405},
                        Case{"GARBAGE", 400}}) {
    EXPECT_EQ(Fetch(server_.Port(), c.request).status, c.status) << c.request;
  }
}

TEST_F(ReferenceServiceTest, HeadAnswersTheHeadWithoutTheBody) {
  const RawResponse get = Fetch(server_.Port(), "GET /json HTTP/1.1");
  const RawResponse head = Fetch(server_.Port(), "HEAD /json HTTP/1.1");
  ASSERT_EQ(head.status, 200);
  EXPECT_FALSE(get.body.empty());
  // HEAD uses the GET route, and the answer keeps the headers but has no body.
  EXPECT_TRUE(head.body.empty());
  EXPECT_NE(head.head.find("application/json"), std::string::npos);
}

// A route that throws answers 500; the server, and the process, go on.
TEST(HttpServerTest, AThrowingRouteAnswersAnErrorAndTheServerGoesOn) {
  HttpServer server([](const Request& r) -> Response {
    if (r.path == "/throw") throw std::runtime_error("broken route");
    // params.at throws when a is absent, so such a request would also take the 500 path.
    return {200, "text/plain; charset=utf-8", "fine " + r.params.at("a") + "\n", {{"X-Route", "fine"}}};
  });
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
  EXPECT_EQ(Fetch(server.Port(), "GET /throw HTTP/1.1").status, 500);
  const RawResponse fine = Fetch(server.Port(), "GET /ok?a=b%20c HTTP/1.1");
  EXPECT_EQ(fine.status, 200);
  EXPECT_EQ(fine.body, "fine b c\n");
  EXPECT_NE(fine.head.find("X-Route: fine"), std::string::npos);
  EXPECT_NE(fine.head.find("Cache-Control: no-store"), std::string::npos);
  server.Stop();
  // After Stop nothing listens, the connect fails and Fetch reports status 0.
  EXPECT_EQ(Fetch(server.Port(), "GET /ok HTTP/1.1").status, 0);  // nobody listens any more
}

}  // namespace
}  // namespace nimbo::service
