// HTTP and the download run the shared suite (contract/http_contract.h)
// against its server on 127.0.0.1; the FTP update download runs against
// pyftpdlib when the test driver started one (NIMBO_TEST_FTP_PORT, see
// with_servers.sh).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "contract/http_contract.h"
#include "platform/win32/win32_http.h"
#include "platform/win32/win32_util.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::CollectingDebug;

// The backend with a debug output of its own.
class TestWin32Http final : public platform::Http {
 public:
  platform::HttpResponse Get(const platform::HttpRequest& request) override { return http_.Get(request); }
  bool DownloadToFile(const std::string& url, const fs::path& file, const std::string& user,
                      const std::string& password) override {
    return http_.DownloadToFile(url, file, user, password);
  }
  void ClearUrlCache() override { http_.ClearUrlCache(); }
  std::string LastDownloadError() { return http_.LastDownloadError(); }

 private:
  CollectingDebug debug_;
  Win32Http http_{debug_};
};

using http_contract::HttpBackend;
using http_contract::HttpContract;

INSTANTIATE_TEST_SUITE_P(
    Backends, HttpContract,
    ::testing::Values(HttpBackend{"win32", [] { return std::make_unique<TestWin32Http>(); },
                                  {"file:///C:/windows/win.ini", "ftp://127.0.0.1/"}, 250ms, 8s,
                                  [](platform::Http& http) {
                                    return static_cast<TestWin32Http&>(http).LastDownloadError();
                                  },
                                  "Pragma: no-cache", false, [](std::string_view url) { return RedactUrl(url); }}),
    http_contract::HttpBackendName);

// The cases every backend's address text meets run in the shared suite.
TEST(Win32UrlTextTest, PasswordsAreHiddenAndAccountsPutIntoTheAddress) {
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
  CollectingDebug debug;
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
  for (const auto& line : debug.lines()) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
  EXPECT_EQ(debug.lines().size(), 2u);
}

}  // namespace
}  // namespace nimbo::win32
