// The start-up handshake on the fake platform: the request, every way it
// fails, and what a good answer sets up.
#include <gtest/gtest.h>

#include "common/settings.h"
#include "server_fixture.h"

namespace nimbo::server::testing {
namespace {

using HandshakeTest = ServerTest;

// ver equals the running 1.0.2602.900, so no update starts. nimbo_height is a quoted string that
// GetInteger must still read as 720. top_height and scale feed the title view height and the
// ShowView argument.
constexpr const char* kGoodConfig = R"({"info":{
  "ver":"1.0.2602.900",
  "nimbo_url":"http://portal.example/home","nimbo_url_test":"http://portal.example/home_test",
  "top_height":47,"scale":80,"nimbo_width":1280,"nimbo_height":"720"}})";

TEST_F(HandshakeTest, AsksTheConfigurationServerOnceWithTheClientsSettings) {
  fake.http.Respond(kConfigUrl, 200, kGoodConfig);
  // ConfigAddress must produce kConfigUrl from the current settings, so scripting that URL covers
  // the address the program really asks.
  EXPECT_EQ(ConfigAddress(common::AdServerHome(), common::State().AppType), kConfigUrl);
  ASSERT_TRUE(QueryServer(kConfigUrl, host));
  const auto requests = fake.http.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, kConfigUrl);
  // The request carries this user agent, a 1000 ms read timeout and a connect timeout of 0, and
  // does not follow redirects; the Redirect failure case depends on that last point.
  EXPECT_EQ(requests[0].user_agent, "Mozilla/4.0");
  EXPECT_EQ(requests[0].read_timeout_ms, 1000u);
  EXPECT_EQ(requests[0].connect_timeout_ms, 0u);
  EXPECT_FALSE(requests[0].follow_redirects);
}

TEST_F(HandshakeTest, AGoodAnswerBuildsThePortalAddressAndPreparesTheTitleView) {
  fake.http.Respond(kConfigUrl, 200, kGoodConfig);
  ASSERT_TRUE(QueryServer(kConfigUrl, host));
  const common::SharedState& s = common::State();
  // NimboUrl is nimbo_url followed by the installation query: app_ver comes from the answer's ver,
  // while mac, ip and the browser versions come from the fixture's state, and encrypt=true closes
  // it.
  EXPECT_EQ(s.NimboUrl,
            "http://portal.example/home?br_type=edge&apptype=nimbo&mac=00:1A:2B:3C:4D:5E&ip=198.51.100.4"
            "&chrome_ver=143&chrime_ver_new=143&edge_ver=120&webview2_ver=121&app_ver=1.0.2602.900&encrypt=true");
  ASSERT_TRUE(s.ServerConfig.has_value());
  EXPECT_EQ(s.ServerConfig->Find("info")->GetInteger("nimbo_height"), 720);
  // top_height 47 sizes the title host, and scale 80 is passed to ShowView.
  EXPECT_EQ(fake.ui.Window()->TitleHost().Height(), 47);
  EXPECT_EQ(host.calls, (std::vector<std::string>{
                            "StartBrowserRuntime",
                            "ClearTitleLoaded",
                            "NavigateTitleView http://ads.example:8080/sound_booster/navi.html",
                            "ShowView nimbo_init 80",
                        }));
  // Outside test mode the category panel is not touched and no home url line is written.
  EXPECT_FALSE(fake.log.Contains("CategoryPanel SetVisible"));
  EXPECT_FALSE(fake.debug.Contains("home url"));
}

TEST_F(HandshakeTest, TestModeShowsThePanelAndUsesTheTestPortal) {
  common::State().TestMode = true;
  // The panel starts hidden so that the test sees the handshake make it visible.
  fake.ui.Window()->CategoryPanel().SetVisible(false);
  fake.http.Respond(kConfigUrl, 200, kGoodConfig);
  ASSERT_TRUE(QueryServer(kConfigUrl, host));
  EXPECT_TRUE(fake.ui.Window()->CategoryPanel().Visible());
  EXPECT_TRUE(common::State().NimboUrl.starts_with("http://portal.example/home_test?br_type=edge"));
  EXPECT_TRUE(fake.debug.Contains("home url : http://portal.example/home_test?"));
}

TEST_F(HandshakeTest, AMissingPublicAddressIsLookedUpAgainAndMayStayEmpty) {
  common::State().PublicIP.clear();
  fake.http.Respond(kConfigUrl, 200, kGoodConfig);
  // The lookup service does not answer (no script: connection refused).
  ASSERT_TRUE(QueryServer(kConfigUrl, host));
  // The ip parameter is empty and the handshake still succeeds; the second request counted below
  // is the failed lookup.
  EXPECT_NE(common::State().NimboUrl.find("&ip=&chrome_ver=143"), std::string::npos);
  EXPECT_EQ(fake.http.Requests().size(), 2u);
}

TEST_F(HandshakeTest, QueryValuesCannotChangeTheQuerysShape) {
  // Reserved characters are percent-encoded (& becomes %26, = becomes %3D and # becomes %23), so
  // the whole text stays inside ip and no second app_ver parameter appears.
  common::State().PublicIP = "1.2.3.4&app_ver=9.9.9.9#x";
  const std::string query = InstallationQuery();
  EXPECT_NE(query.find("&ip=1.2.3.4%26app_ver%3D9.9.9.9%23x&"), std::string::npos) << query;
  EXPECT_EQ(query.find("app_ver=9.9.9.9"), std::string::npos);
}

struct FailureCase {
  // Also used as the instance name, through the printer passed to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // Scripts the fake HTTP client's reply for the given configuration URL.
  std::function<void(fake::FakeHttp&, const std::string&)> answer;
  bool keeps_a_config;  // the parsed answer is kept as the configuration
};

class HandshakeFailureTest : public ServerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HandshakeFailureTest, EndsTheStartWithoutAWindow) {
  // Every failure must leave start-up undone: no host call, no portal address, no browser loader
  // and no shell call. Only the parsed configuration may remain, as keeps_a_config says.
  GetParam().answer(fake.http, kConfigUrl);
  EXPECT_FALSE(QueryServer(kConfigUrl, host));
  EXPECT_TRUE(host.calls.empty()) << ::testing::PrintToString(host.calls);
  EXPECT_TRUE(common::State().NimboUrl.empty());
  EXPECT_EQ(common::State().ServerConfig.has_value(), GetParam().keeps_a_config);
  EXPECT_FALSE(fake.webviews.FakeLoader().Started());
  EXPECT_TRUE(fake.shell.Calls().empty());
}

// Transport failures, a 302 that is not followed, a 500 even with a valid body, an empty body and
// non-JSON text leave no configuration. JSON that parses but is an array, a string, lacks info or
// has a non-object info is kept and still refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, HandshakeFailureTest,
    ::testing::Values(
        FailureCase{"Refused", [](fake::FakeHttp& h, const std::string& u) {
                      h.Fail(u, platform::HttpError::ConnectFailed, "Connection refused");
                    }, false},
        FailureCase{"TimedOut", [](fake::FakeHttp& h, const std::string& u) {
                      h.Fail(u, platform::HttpError::Timeout, "Read timed out", 1000);
                    }, false},
        FailureCase{"Redirect", [](fake::FakeHttp& h, const std::string& u) {
                      h.Respond(u, 302, "", {{"location", "http://elsewhere.example/"}});
                    }, false},
        FailureCase{"ServerError", [](fake::FakeHttp& h, const std::string& u) {
                      h.Respond(u, 500, R"({"info":{"ver":"1.0.2602.900"}})");
                    }, false},
        FailureCase{"EmptyBody", [](fake::FakeHttp& h, const std::string& u) { h.Respond(u, 200, ""); }, false},
        FailureCase{"ArrayBody", [](fake::FakeHttp& h, const std::string& u) { h.Respond(u, 200, "[1,2]"); }, true},
        FailureCase{"StringBody", [](fake::FakeHttp& h, const std::string& u) { h.Respond(u, 200, "\"ok\""); }, true},
        FailureCase{"InvalidJson", [](fake::FakeHttp& h, const std::string& u) {
                      h.Respond(u, 200, "<html>busy</html>");
                    }, false},
        FailureCase{"MissingInfo", [](fake::FakeHttp& h, const std::string& u) {
                      h.Respond(u, 200, R"({"ver":"1.0.2602.900"})");
                    }, true},
        FailureCase{"InfoNotAnObject", [](fake::FakeHttp& h, const std::string& u) {
                      h.Respond(u, 200, R"({"info":["1.0.2602.900"]})");
                    }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandshakeTest, ABootstrapThatFindsNoRuntimeEndsTheStart) {
  // When StartBrowserRuntime reports no runtime, the host gets that call alone and no portal
  // address is set.
  host.bootstrap_result = false;
  fake.http.Respond(kConfigUrl, 200, kGoodConfig);
  EXPECT_FALSE(QueryServer(kConfigUrl, host));
  EXPECT_EQ(host.calls, std::vector<std::string>{"StartBrowserRuntime"});
  EXPECT_TRUE(common::State().NimboUrl.empty());
}

// Only a newer version than the running 1.0.2602.900 hands over to the update.
class NewerVersionTest : public ServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NewerVersionTest, RunsTheUpdateAndEndsTheStart) {
  // Only ver and nimbo_url are sent, with the version under test spliced into ver.
  const std::string body = std::string(R"({"info":{"ver":")") + GetParam() + R"(","nimbo_url":"http://portal.example/"}})";
  fake.http.Respond(kConfigUrl, 200, body);
  // A newer version ends the start: QueryServer returns false and the host gets no call.
  EXPECT_FALSE(QueryServer(kConfigUrl, host));
  EXPECT_TRUE(host.calls.empty());
  // The status window said so while the update ran, and is hidden again.
  ASSERT_EQ(fake.ui.StatusWindows().size(), 1u);
  const auto& status = *fake.ui.StatusWindows()[0];
  // Compared exactly, including the leading newline and the double space.
  EXPECT_EQ(status.text, "\nnimbo  업데이트 진행 중 입니다...");
  EXPECT_FALSE(status.visible);
  EXPECT_TRUE(fake.log.Before("StatusWindow Show", "StatusWindow Hide"));
  // The package URL is the FTP update base, then nimbo., the announced version and .zip.
  EXPECT_TRUE(fake.debug.Contains(std::string("Update : ftp://updates.example:2121/files/nimbo/nimbo.") + GetParam() +
                                  ".zip"));
}

// Each version is newer than 1.0.2602.900 in one field, compared field by field: 901 and 913 in
// the last field, 2603 in the third (where the last field's 0 no longer matters), and 2 in the
// first.
INSTANTIATE_TEST_SUITE_P(Versions, NewerVersionTest,
                         ::testing::Values("1.0.2602.913", "1.0.2603.0", "2.0.0.0", "1.0.2602.901"));

// No status window, download or updater; the start-up goes on to the portal
// as with no update at all.
void ExpectNoUpdateAndThePortal(const fake::FakePlatform& fake, const RecordingServerHost& host) {
  EXPECT_TRUE(fake.ui.StatusWindows().empty());
  EXPECT_TRUE(fake.http.Downloads().empty());
  EXPECT_TRUE(fake.shell.CallsOf(UpdaterFileName()).empty());
  // The same four calls as a good answer with no update.
  EXPECT_EQ(host.calls, (std::vector<std::string>{
                            "StartBrowserRuntime",
                            "ClearTitleLoaded",
                            "NavigateTitleView http://ads.example:8080/sound_booster/navi.html",
                            "ShowView nimbo_init 80",
                        }));
}

// A copy run from a folder its user can write is not updated (the updater
// would replace files there as administrator): nothing is downloaded or
// started, the reason is logged, and the portal is shown as with no update.
TEST_F(ServerTest, ACopyInAUserWritableFolderSkipsTheUpdateAndShowsThePortal) {
  // A folder under a user's home that its user can write; the answer's ver of 913 would otherwise
  // be newer and start the update.
  common::State().AppDir = "/Users/kim/Downloads/nimbo/";
  fake.http.Respond(kConfigUrl, 200,
                    R"({"info":{"ver":"1.0.2602.913","nimbo_url":"http://portal.example/home","top_height":47,"scale":80}})");
  ASSERT_TRUE(QueryServer(kConfigUrl, host));
  ExpectNoUpdateAndThePortal(fake, host);
  EXPECT_TRUE(fake.debug.Contains("Process_Update : /Users/kim/Downloads/nimbo/ can be changed by users; this copy is "
                                  "not updated, the portal is shown"))
      << ::testing::PrintToString(fake.debug.Lines());
  // The not-newer line is absent, so the skip comes from the folder and not from the version
  // check.
  EXPECT_FALSE(fake.debug.Contains("not newer than the running"));
  // Nothing was downloaded or written into the program's own folder.
  EXPECT_TRUE(fake.files.PathsUnder("/Users/kim/Downloads/nimbo").empty());
}

// Whoever answers the plain-HTTP handshake must not take the program back to
// an older (once signed) release: a version that is not newer is logged, no
// update starts, and the program runs on as with its own version.
struct NotNewerCase {
  const char* name;
  const char* ver_member;  // the "ver" member as it stands in "info", or nothing
  const char* logged;      // the version text in the log line
};

class NotNewerVersionTest : public ServerTest, public ::testing::WithParamInterface<NotNewerCase> {};

TEST_P(NotNewerVersionTest, IsLoggedAndTheProgramRunsOn) {
  // The ver member carries its own trailing comma, so the Missing case, an empty string, still
  // leaves a well-formed object, just without ver.
  const std::string body = std::string(R"({"info":{)") + GetParam().ver_member +
                           R"("nimbo_url":"http://portal.example/home","top_height":47,"scale":80}})";
  fake.http.Respond(kConfigUrl, 200, body);
  ASSERT_TRUE(QueryServer(kConfigUrl, host));
  ExpectNoUpdateAndThePortal(fake, host);
  // The log quotes the announced text as given.
  EXPECT_TRUE(fake.debug.Contains(std::string("SeverDetect : the server announces version \"") + GetParam().logged +
                                  "\", not newer than the running 1.0.2602.900; no update, the program runs on"))
      << ::testing::PrintToString(fake.debug.Lines());
}

// SameWithALeadingZero reads 0900 as 900, which is equal and so not newer. OtherFieldCount has
// three fields and is not newer although 2603 exceeds 2602. A field with a letter, or one too
// large to compare, counts as not newer. The JSON \n in ver is logged as ?, which keeps the log on
// one line. An empty ver and an absent one both log as "".
INSTANTIATE_TEST_SUITE_P(
    Versions, NotNewerVersionTest,
    ::testing::Values(NotNewerCase{"Older", R"("ver":"1.0.2602.899",)", "1.0.2602.899"},
                      NotNewerCase{"MuchOlder", R"("ver":"0.9.9999.9999",)", "0.9.9999.9999"},
                      NotNewerCase{"SameWithALeadingZero", R"("ver":"1.0.2602.0900",)", "1.0.2602.0900"},
                      NotNewerCase{"OtherFieldCount", R"("ver":"1.0.2603",)", "1.0.2603"},
                      NotNewerCase{"NotAVersion", R"("ver":"1.0.2602.9x0",)", "1.0.2602.9x0"},
                      NotNewerCase{"FieldTooLargeToCompare", R"("ver":"1.0.2602.99999999999",)", "1.0.2602.99999999999"},
                      NotNewerCase{"ALineEndInIt", R"("ver":"0.1\nforged line",)", "0.1?forged line"},
                      NotNewerCase{"Empty", R"("ver":"",)", ""},
                      NotNewerCase{"Missing", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbo::server::testing
