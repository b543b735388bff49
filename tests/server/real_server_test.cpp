// The handshake and the update download against real servers, through the
// posix backend: a small HTTP server on 127.0.0.1 run by the test, and the
// FTP server of python3-pyftpdlib.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "common/shared_state.h"
#include "local_servers.h"
#include "platform/fake/fake_event_loop.h"
#include "platform/fake/fake_ui.h"
#include "platform/fake/operation_log.h"
#include "platform/posix/posix_platform.h"
#include "server/handshake.h"
#include "common/crypto.h"
#include "server/update_signature.h"
#include "server/update.h"
#include "support/files.h"

namespace nimbo::server::testing {
namespace {

namespace fs = std::filesystem;
using ::nimbo::testing::ReadWholeFile;
using ::nimbo::testing::WriteWholeFile;

// Runs the handshake and the update download against live local servers through the posix platform
// instead of fakes. RealServerTest installs the posix function table with only its ui slot swapped
// for a recording fake, seeds the shared state and creates the main window that each Host hands to
// the handshake. Its destructor resets the state and uninstalls the platform, so the next test
// starts clean. The handshake tests start a LocalHttpServer with a canned answer, call
// QueryServer, then check both the calls made on the Host and the raw requests the server saw.
// RealFtpTest points the update settings at a LocalFtpServer through process environment
// variables, publishes files into its served folder and checks what DownloadUpdatePackage leaves
// on disk.
char kProgramName[] = "server_real_test";
// The null after the one name ends the list as a C argv does; the FTP test expects packages named
// after this program name.
char* kArgv[] = {kProgramName, nullptr};

// The posix platform, with a recorded stand-in window for the few window
// calls a good handshake makes (the posix backend has no window of its own).
class RealServerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, not initializer order; log_ is declared before loop_
  // and ui_, so it exists when they take it.
  RealServerTest() : posix_(1, kArgv), loop_(log_), ui_(log_, loop_), program_("program") {
    // Copies the posix table and replaces only its ui entry, so window calls are recorded while
    // sockets and files stay real; the destructor uninstalls it before platform_ goes away.
    platform_ = posix_.Get();
    platform_.ui = &ui_;
    platform::Install(&platform_);
    common::State().Reset();
    // Appending an empty element to a std::filesystem path adds a trailing separator, so AppDir
    // ends with a slash.
    common::State().AppDir = (program_.path() / "").string();
    common::State().AppVersion = "1.0.2602.900";
    common::State().PublicIP = "198.51.100.4";
    window_ = &ui_.CreateMainWindow();
  }
  ~RealServerTest() override {
    common::State().Reset();
    platform::Install(nullptr);
  }

  // StartBrowserRuntime records "bootstrap" and ShowView records the view type and scale, so a
  // test can check which came first and last; ClearTitleLoaded records nothing, and TestMode is
  // false so the handshake takes its normal path.
  class Host : public ServerHost {
   public:
    explicit Host(platform::MainWindow& window) : window_(window) {}
    platform::MainWindow& MainWindow() override { return window_; }
    bool TestMode() const override { return false; }
    bool StartBrowserRuntime() override {
      calls.push_back("bootstrap");
      return true;
    }
    void ShowView(const std::string& view_type, int scale) override {
      calls.push_back(view_type + " " + std::to_string(scale));
    }
    void ClearTitleLoaded() override {}
    void NavigateTitleView(const std::string& url_) override { calls.push_back(url_); }
    UpdateStatusWindow& StatusForm() override { return status; }
    std::vector<std::string> calls;
    UpdateStatusWindow status;

   private:
    platform::MainWindow& window_;
  };

  posix::PosixPlatform posix_;
  platform::Platform platform_;
  fake::OperationLog log_;
  fake::FakeEventLoop loop_;
  fake::FakeUi ui_;
  ScratchFolder program_;
  platform::MainWindow* window_ = nullptr;
};

// Path and query of the handshake request; the tests compare the server's recorded request line
// against it.
constexpr const char* kPath = "/inst/mivex_ott.html?apptype=nimbo";

TEST_F(RealServerTest, AGoodAnswerOverRealHttpStartsTheRun) {
  // The scale 75 in this answer is expected back as the scale of the final ShowView call.
  LocalHttpServer server(HttpResponse(200, "OK", R"({"info":{"ver":"1.0.2602.900","nimbo_url":"http://p/","scale":75}})"));
  Host host(*window_);
  ASSERT_TRUE(QueryServer(server.Url(kPath), host));
  EXPECT_EQ(host.calls.front(), "bootstrap");
  EXPECT_EQ(host.calls.back(), "nimbo_init 75");
  // Exactly one request, a GET of kPath over HTTP/1.x carrying the fixed User-Agent header.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with(std::string("GET ") + kPath + " HTTP/1.")) << requests[0];
  EXPECT_NE(requests[0].find("User-Agent: Mozilla/4.0\r\n"), std::string::npos) << requests[0];
}

// name becomes the suffix of each instantiated test's name.
struct RealFailure {
  const char* name;
  std::string response;
};

class RealHandshakeFailureTest : public RealServerTest, public ::testing::WithParamInterface<RealFailure> {};

// Each failing answer must leave the host untouched, with no bootstrap and no view, and be asked
// exactly once, so a failure is not retried.
TEST_P(RealHandshakeFailureTest, EndsTheStart) {
  LocalHttpServer server(GetParam().response);
  Host host(*window_);
  EXPECT_FALSE(QueryServer(server.Url(kPath), host));
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(server.Requests().size(), 1u);
}

// The rows cover an empty body, a JSON array instead of an object, HTML, an object without info, a
// 404 carrying an otherwise good body, and a connection closed with no answer bytes at all.
INSTANTIATE_TEST_SUITE_P(
    Answers, RealHandshakeFailureTest,
    ::testing::Values(RealFailure{"EmptyBody", HttpResponse(200, "OK", "")},
                      RealFailure{"ArrayBody", HttpResponse(200, "OK", R"([{"info":{}}])")},
                      RealFailure{"InvalidJson", HttpResponse(200, "OK", "<html>maintenance</html>")},
                      RealFailure{"MissingInfo", HttpResponse(200, "OK", R"({"ver":"1.0.2602.900"})")},
                      RealFailure{"NotFound", HttpResponse(404, "Not Found", R"({"info":{"ver":"1.0.2602.900"}})")},
                      RealFailure{"ClosedWithoutAnswer", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty request list on target shows the client never followed the Location header.
TEST_F(RealServerTest, ARedirectIsNotFollowed) {
  LocalHttpServer target(HttpResponse(200, "OK", R"({"info":{"ver":"1.0.2602.900"}})"));
  LocalHttpServer server(HttpResponse(302, "Found", "", "Location: " + target.Url(kPath) + "\r\n"));
  Host host(*window_);
  EXPECT_FALSE(QueryServer(server.Url(kPath), host));
  EXPECT_TRUE(target.Requests().empty());
  EXPECT_TRUE(host.calls.empty());
}

// The server stalls past the read timeout; elapsed time must fall between 900 and 3500 ms, so a
// client that waited for the stalled answer fails the upper bound.
TEST_F(RealServerTest, AServerThatStallsPastTheReadTimeoutEndsTheStartInAboutASecond) {
  LocalHttpServer server(HttpResponse(200, "OK", R"({"info":{"ver":"1.0.2602.900"}})"), 4000);
  Host host(*window_);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(QueryServer(server.Url(kPath), host));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(RealServerTest, ARefusedConnectionEndsTheStart) {
  Host host(*window_);
  // FreePort gives a port with no listener, so the connection is refused at once.
  EXPECT_FALSE(QueryServer("http://127.0.0.1:" + std::to_string(FreePort()) + kPath, host));
  EXPECT_TRUE(host.calls.empty());
}

// The update settings go into the real process environment because the posix backend reads them
// there; the destructor removes all four so no later test sees them. key_ is declared first, so
// the constructor body can read it.
class RealFtpTest : public RealServerTest {
 protected:
  RealFtpTest() : root_("ftp"), ftp_(root_.path(), "nimbo-updates", "pw-for-tests") {
    ::setenv("NIMBO_UPDATE_SERVER_URL", ftp_.BaseUrl().c_str(), 1);
    ::setenv("NIMBO_UPDATE_USER", "nimbo-updates", 1);
    ::setenv("NIMBO_UPDATE_PASSWORD", "pw-for-tests", 1);
    ::setenv("NIMBO_UPDATE_PUBLIC_KEY", crypto::Base64(key_.public_key).c_str(), 1);
  }
  ~RealFtpTest() override {
    ::unsetenv("NIMBO_UPDATE_PUBLIC_KEY");
    ::unsetenv("NIMBO_UPDATE_SERVER_URL");
    ::unsetenv("NIMBO_UPDATE_USER");
    ::unsetenv("NIMBO_UPDATE_PASSWORD");
  }
  // The publisher's signature of `bytes` as the package of `version`.
  std::string Signature(const std::string& version, std::string_view bytes) const {
    // Signs the package name from MakeUpdatePackage together with the SHA-256 of the bytes, and
    // writes it as Base64 text plus a newline.
    return crypto::Base64(*update_signature::Sign(key_.secret_key, MakeUpdatePackage(version)->name,
                                                  crypto::Sha256(bytes))) +
           "\n";
  }
  // Publishes a package of `version` for this program with a signature text.
  UpdatePackage Publish(const std::string& version, const std::string& bytes, const std::string& signature_text) {
    // Files go into the nimbo subfolder of the FTP root; an empty signature_text writes no .sig
    // file, leaving the package unsigned.
    auto package = MakeUpdatePackage(version);
    EXPECT_TRUE(package.has_value());
    WriteWholeFile(root_.path() / "nimbo" / package->name, bytes);
    if (!signature_text.empty()) WriteWholeFile(root_.path() / "nimbo" / (package->name + ".sig"), signature_text);
    return *package;
  }

  crypto::KeyPair key_ = *crypto::GenerateEd25519KeyPair();
  ScratchFolder root_;
  LocalFtpServer ftp_;
};

TEST_F(RealFtpTest, AVerifiedPackageArrivesInTheProgramFolder) {
  // ready() is false when pyftpdlib failed to start; the ASSERT stops the test before any
  // download.
  ASSERT_TRUE(ftp_.ready()) << "python3 -m pyftpdlib did not start (package python3-pyftpdlib)";
  const std::string bytes(200000, 'z');
  const UpdatePackage package = Publish("2.0.0.1", bytes, Signature("2.0.0.1", bytes));
  // The package name is the program name from kArgv, a dot and the version.
  EXPECT_EQ(package.name, "server_real_test.2.0.0.1.zip");
  ASSERT_TRUE(DownloadUpdatePackage(package));
  // The 200000 bytes are compared whole, so a short or padded transfer fails.
  EXPECT_EQ(ReadWholeFile(package.local_path), bytes);
  EXPECT_TRUE(fs::exists(package.local_signature_path));
}

TEST_F(RealFtpTest, APackageFailingItsSignatureIsDeleted) {
  ASSERT_TRUE(ftp_.ready());
  // The signature covers other bytes, so the check fails and both the package and its signature
  // are removed.
  const UpdatePackage wrong = Publish("2.0.0.2", "the package", Signature("2.0.0.2", "another package"));
  EXPECT_FALSE(DownloadUpdatePackage(wrong));
  EXPECT_FALSE(fs::exists(wrong.local_path));
  EXPECT_FALSE(fs::exists(wrong.local_signature_path));

  // With no .sig file published the download fails and the package file is not kept.
  const UpdatePackage unpublished = Publish("2.0.0.3", "the package", "");
  EXPECT_FALSE(DownloadUpdatePackage(unpublished));
  EXPECT_FALSE(fs::exists(unpublished.local_path));
}

TEST_F(RealFtpTest, AWrongPasswordOrAMissingPackageFailsTheDownload) {
  ASSERT_TRUE(ftp_.ready());
  const UpdatePackage package = Publish("2.0.0.4", "bytes", Signature("2.0.0.4", "bytes"));
  ::setenv("NIMBO_UPDATE_PASSWORD", "wrong", 1);
  EXPECT_FALSE(DownloadUpdatePackage(package));
  EXPECT_FALSE(fs::exists(package.local_path));
  ::setenv("NIMBO_UPDATE_PASSWORD", "pw-for-tests", 1);
  EXPECT_FALSE(DownloadUpdatePackage(*MakeUpdatePackage("9.9.9.9")));
  EXPECT_FALSE(StartUpdate("9.9.9.9"));
}

}  // namespace
}  // namespace nimbo::server::testing
