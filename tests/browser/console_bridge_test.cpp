// The console bridge: console messages of the service's own pages become
// commands, whatever their level; everything else is dropped.
#include <gtest/gtest.h>

#include "browser_fixture.h"
#include "support/json_strict.h"

namespace nimbo::browser::testing {
namespace {

using ConsoleBridgeTest = BrowserTest;

// The startup handshake runs in order: once creation completes, the view has made exactly one
// DevTools call, Console.enable with empty parameters and execution id 1. The messageAdded
// subscription waits for that call to complete and is not made at once.
TEST_F(ConsoleBridgeTest, EnablesTheConsoleThenSubscribesOnceTheCallCompletes) {
  BrowserCard tab(host, 1);
  tab.CreateBrowser(std::string(kAdServer) + "/portal");
  // The fake view is found through the card's host, so a null result would mean CreateBrowser
  // created no view.
  fake::FakeWebViewState* view = fake.webviews.InHost(tab.Card());
  ASSERT_NE(view, nullptr);
  view->CompleteCreation();
  ASSERT_EQ(view->devtools_calls.size(), 1u);
  EXPECT_EQ(view->devtools_calls[0].method, "Console.enable");
  EXPECT_EQ(view->devtools_calls[0].parameters_json, "{}");
  EXPECT_EQ(view->devtools_calls[0].execution_id, 1);
  EXPECT_FALSE(view->HasSubscription("Console.messageAdded"));

  // A completion of some other call does not subscribe; the one of id 1 does,
  // even when it reports an error.
  view->CompleteDevToolsMethod(7);
  EXPECT_TRUE(view->subscriptions.empty());
  // The second argument is a failing result code, yet the subscription is still made, so an error
  // result from Console.enable does not hold it back.
  view->CompleteDevToolsMethod(1, static_cast<std::int32_t>(0x80004005));
  ASSERT_EQ(view->subscriptions.size(), 1u);
  EXPECT_EQ(view->subscriptions[0].event_name, "Console.messageAdded");
  // Event id 2 is the id that console events must carry later; the test of other events injects on
  // ids 2 and 3 for this reason.
  EXPECT_EQ(view->subscriptions[0].event_id, 2);
}

// A console message's level is never filtered: each of the five levels gives the same single
// command, passed on with its text unchanged.
TEST_F(ConsoleBridgeTest, AnyConsoleLevelCarriesACommand) {
  BrowserCard tab(host, 1);
  fake::FakeWebViewState& view = CreatedView(tab, std::string(kAdServer) + "/sound_booster/navi.html");
  for (const char* level : {"log", "info", "warning", "error", "debug"}) {
    SCOPED_TRACE(level);
    // The list is cleared on each pass, so the size check counts only the command from this level.
    host.commands.clear();
    ASSERT_TRUE(view.InjectConsoleMessage(R"({"command":"ott"})", level));
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0], R"({"command":"ott"})");
  }
  // Each accepted command is also written to the debug log, after this prefix and in its raw text.
  EXPECT_TRUE(fake.debug.Contains(R"(nimbo DevToolsProtocolEventReceived : {"command":"ott"})"));
}

// One row of the console-text table: the message text, and the command the host should receive
// from it.
struct ConsoleCase {
  const char* text;
  const char* command;  // nullptr: no command
};

class ConsoleTextTest : public BrowserTest, public ::testing::WithParamInterface<ConsoleCase> {};

// A command comes only from text that the lenient reader turns into a JSON object. Plain words,
// empty text, arrays, numbers, strings and cut-off objects give none.
TEST_P(ConsoleTextTest, OnlyJsonObjectsBecomeCommands) {
  BrowserCard tab(host, 1);
  fake::FakeWebViewState& view = CreatedView(tab, std::string(kPortal) + "/news");
  // Injection returns true even when no command results, so true only means the message reached
  // the bridge; it returns false when the view has no console subscription.
  ASSERT_TRUE(view.InjectConsoleMessage(GetParam().text));
  if (GetParam().command == nullptr) {
    EXPECT_TRUE(host.commands.empty());
  } else {
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0], GetParam().command);
  }
}

// Worked cases: {command:'walk', type:'on'} comes out as strict JSON with quoted keys and double
// quotes; in {"command":"menu"} and more, the text after the object is dropped; the complete
// volume object passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConsoleTextTest,
    ::testing::Values(ConsoleCase{"page loaded", nullptr}, ConsoleCase{"", nullptr},
                      ConsoleCase{R"([{"command":"ott"}])", nullptr}, ConsoleCase{"42", nullptr},
                      ConsoleCase{R"("command")", nullptr}, ConsoleCase{R"({"command":)", nullptr},
                      // the lenient reader: single quotes, unquoted keys, trailing text
                      ConsoleCase{"{command:'walk', type:'on'}", R"({"command":"walk","type":"on"})"},
                      ConsoleCase{R"({"command":"menu"} and more)", R"({"command":"menu"})"},
                      ConsoleCase{R"({"command":"volume","value":"3"})", R"({"command":"volume","value":"3"})"}));

// One row of the origin table: the page the view shows when the message arrives, and whether its
// command reaches the host.
struct OriginCase {
  const char* page;
  bool accepted;
};

class OriginTest : public BrowserTest, public ::testing::WithParamInterface<OriginCase> {};

// The check uses the origin of the page shown when the message arrives, not the page the view was
// created with. The view starts on the ad server and is then moved to the case's page.
TEST_P(OriginTest, CommandsComeOnlyFromTheServicesOwnPages) {
  BrowserCard tab(host, 1);
  fake::FakeWebViewState& view = CreatedView(tab, std::string(kAdServer) + "/start");
  // The page the view shows now (after a link or a redirect).
  tab.Frame()->View()->Navigate(GetParam().page);
  ASSERT_TRUE(view.InjectConsoleMessage(R"({"command":"close"})"));
  EXPECT_EQ(host.commands.size(), GetParam().accepted ? 1u : 0u) << GetParam().page;
  // Dropped commands leave this fixed text in the debug log.
  if (!GetParam().accepted) {
    EXPECT_TRUE(fake.debug.Contains("command from a foreign page dropped"));
  }
}

// Pages match by scheme, host and port. Scheme and host compare without regard to letter case, and
// an explicit :443 equals the https default. A changed port, scheme or host is refused, as is a
// host that only begins with a service host's name or shows it only as user info before @. Pages
// with no host, such as about:blank, empty text or a file URL, are refused too.
INSTANTIATE_TEST_SUITE_P(
    Pages, OriginTest,
    ::testing::Values(OriginCase{"http://ads.example:8080/inst/page.html", true},
                      OriginCase{"HTTP://ADS.EXAMPLE:8080/x", true},
                      OriginCase{"https://portal.example/game/news/?mode=news", true},
                      OriginCase{"https://portal.example:443/x", true},
                      OriginCase{"https://games.example/section?type=nimbo", true},  // an "info" page address
                      OriginCase{"http://ads.example:9090/x", false},                // other port
                      OriginCase{"http://ads.example/x", false},                     // port 80
                      OriginCase{"http://portal.example/x", false},                  // other scheme
                      OriginCase{"https://evil.example/x", false},
                      OriginCase{"https://portal.example.evil.example/x", false},
                      OriginCase{"https://evil.example@portal.example.x/", false},
                      OriginCase{"about:blank", false}, OriginCase{"", false},
                      OriginCase{"file:///etc/passwd", false}));

// An event reaches the command path only when it comes on id 2 and its parameters are a JSON
// object whose message object holds text. Every damaged variant here is dropped, and the
// well-formed event afterwards shows that the bridge still works.
TEST_F(ConsoleBridgeTest, IgnoresOtherEventsAndDamagedParameters) {
  BrowserCard tab(host, 1);
  fake::FakeWebViewState& view = CreatedView(tab, std::string(kPortal) + "/");
  // The text field holds the command as an escaped JSON string inside the event parameters.
  const std::string message = R"({"message":{"level":"log","text":"{\"command\":\"ott\"}"}})";
  view.InjectDevToolsEvent(3, message);  // not the console subscription
  view.InjectDevToolsEvent(2, "not json");
  view.InjectDevToolsEvent(2, "[1,2]");
  view.InjectDevToolsEvent(2, R"({"message":"text"})");
  view.InjectDevToolsEvent(2, R"({"other":{}})");
  EXPECT_TRUE(host.commands.empty());
  view.InjectDevToolsEvent(2, message);
  EXPECT_EQ(host.commands.size(), 1u);
}

// The bridge is built directly here from three parts: a name, a command sink, and a predicate on a
// string that always returns true, so that predicate refuses nothing.
TEST_F(ConsoleBridgeTest, ACommandThatThrowsIsCaughtAndLaterOnesStillArrive) {
  int calls = 0;
  ConsoleBridge bridge(
      "Nimbo",
      [&](const std::string&) {
        // Only the first call throws. The bridge has to catch it for the second event to be
        // delivered and calls to reach 2.
        if (++calls == 1) throw std::runtime_error("boom");
      },
      [](std::string_view) { return true; });
  // These parameters carry no level, so the bridge does not need one.
  bridge.OnEvent(2, R"({"message":{"text":"{\"command\":\"a\"}"}})");
  bridge.OnEvent(2, R"({"message":{"text":"{\"command\":\"b\"}"}})");
  EXPECT_EQ(calls, 2);
  // The log line carries the name passed to the constructor, "Nimbo", as its prefix.
  EXPECT_TRUE(fake.debug.Contains("Nimbo DevToolsProtocolEventReceived : {\"command\":\"b\"}"));
}

// Two startup failures: if the DevTools calls are refused, or only the subscription is, the view
// is left without a console subscription and injection returns false.
TEST_F(ConsoleBridgeTest, ARefusedEnableOrSubscriptionLeavesTheViewWithoutCommands) {
  {
    BrowserCard tab(host, 1);
    tab.CreateBrowser(std::string(kPortal) + "/");
    fake::FakeWebViewState* view = fake.webviews.InHost(tab.Card());
    // Here the fake refuses the calls themselves. Unlike a completion that carries an error code,
    // this leads to no subscription.
    view->fail_devtools_calls = true;
    view->CompleteCreation();
    // This drives any queued completions, so the checks that follow see the final state.
    view->CompletePendingDevToolsMethods();
    EXPECT_TRUE(view->subscriptions.empty());
    EXPECT_FALSE(view->InjectConsoleMessage(R"({"command":"ott"})"));
  }
  {
    BrowserCard tab(host, 2);
    tab.CreateBrowser(std::string(kPortal) + "/");
    fake::FakeWebViewState* view = fake.webviews.InHost(tab.Card());
    view->fail_subscriptions = true;
    view->CompleteCreation();
    view->CompletePendingDevToolsMethods();
    EXPECT_FALSE(view->InjectConsoleMessage(R"({"command":"ott"})"));
  }
  // Neither view passed any command to the shared host.
  EXPECT_TRUE(host.commands.empty());
}

// The origins come from the two home addresses and from page-address entries under info
// (nimbo_url, nimbo_url_test, ott_url). Scale holds an address but adds nothing. Paths are
// ignored; only scheme, host and port count.
TEST(ServiceOriginsTest, TakesTheHomesAndEveryPageAddressOfTheConfiguration) {
  const auto config = json::ParseStrict(
      R"({"info":{"ver":"1.0.0.0","nimbo_url":"http://a.example/p","nimbo_url_test":"http://t.example:81/p",
          "ott_url":"https://o.example/ott","scale":"http://not-an-address.example/","top_height":47}})");
  ASSERT_TRUE(config);
  const ServiceOrigins origins = ServiceOrigins::FromService("http://ads.example", "https://portal.example", &*config);
  EXPECT_TRUE(origins.Contains("http://ads.example:80/x"));
  EXPECT_TRUE(origins.Contains("https://portal.example/"));
  EXPECT_TRUE(origins.Contains("http://a.example/other"));
  EXPECT_TRUE(origins.Contains("http://t.example:81/"));
  EXPECT_TRUE(origins.Contains("https://o.example"));
  // t.example was configured with port 81, so the default port 80 is a different origin.
  EXPECT_FALSE(origins.Contains("http://t.example/"));
  EXPECT_FALSE(origins.Contains("http://not-an-address.example/"));  // "scale" is no page address
  // With empty homes and no configuration, the set holds no origin at all.
  EXPECT_FALSE(ServiceOrigins::FromService("", "", nullptr).Contains("http://a.example/"));
}

struct SchemeCase {
  const char* url;
  bool test_build;     // a service page scheme in a test build
  bool release_build;  // ... in a release build
};

// https with a host is accepted in both builds, and http, in any letter case, only in test builds.
// A missing host, missing slashes or any other scheme is refused in both.
TEST(ServicePageSchemeTest, HttpOnlyInTestBuildsHttpsAlways) {
  const SchemeCase cases[] = {
      {"https://portal.example/x", true, true},
      {"HTTPS://PORTAL.EXAMPLE", true, true},
      {"http://ads.example:8080/start", true, false},
      {"Http://ads.example/", true, false},
      {"https:///no-host", false, false},
      {"https:portal.example", false, false},
      {"file:///C:/Windows/System32/cmd.exe", false, false},
      {"javascript:location='https://portal.example'", false, false},
      {"ftp://portal.example/", false, false},
      {"ms-settings:privacy", false, false},
      {"about:blank", false, false},
      {"data:text/html,<b>x</b>", false, false},
      {"", false, false},
  };
  for (const SchemeCase& c : cases) {
    EXPECT_EQ(IsServicePageScheme(c.url, common::SettingsKind::Test), c.test_build) << c.url;
    EXPECT_EQ(IsServicePageScheme(c.url, common::SettingsKind::Release), c.release_build) << c.url;
  }
}

// The view may open http, https, about:blank and data documents. It refuses local and UNC paths,
// other protocol handlers, a scheme with extra letters or a leading colon, empty text and a bare
// word.
TEST(ViewNavigationSchemeTest, OnlyTheWebsOwnSchemesAndInlineDocuments) {
  for (const char* url : {"http://a.example/", "https://a.example/", "HTTPS://A.EXAMPLE/", "about:blank",
                          "data:text/html,hello"}) {
    EXPECT_TRUE(IsViewNavigationScheme(url)) << url;
  }
  for (const char* url : {"file:///C:/Windows/System32/cmd.exe", "mailto:someone@example.com", "ms-settings:",
                          "search-ms:query=x", "javascript:alert(1)", "steam://run/1", "\\\\server\\share\\x.exe",
                          "C:\\Windows\\notepad.exe", "httpx://a.example", ":http://a.example", "", "blank"}) {
    EXPECT_FALSE(IsViewNavigationScheme(url)) << url;
  }
}

// Whether browser tools are allowed depends on the build kind alone.
TEST(BrowserToolsTest, OnlyATestBuildKeepsThem) {
  EXPECT_TRUE(BrowserToolsAllowed(common::SettingsKind::Test));
  EXPECT_FALSE(BrowserToolsAllowed(common::SettingsKind::Release));
}

// What the configuration's answer may add to the commands' origins: only
// page addresses of the build's service page schemes.
TEST(ServiceOriginsTest, TheConfigurationAddsNoOriginOfAnotherScheme) {
  // The file, javascript and ftp entries add no origin in either build.
  const auto config = json::ParseStrict(
      R"json({"info":{"nimbo_url":"http://a.example/p","ott_url":"https://o.example/ott",
          "section_url":"file:///C:/Users/Public/page.html","soundboost_url":"javascript:alert(1)",
          "section_url_test":"ftp://f.example/"}})json");
  ASSERT_TRUE(config);
  // This form takes the build kind; the three-argument form in the earlier test takes none.
  const ServiceOrigins test =
      ServiceOrigins::FromService("http://ads.example", "https://portal.example", &*config, common::SettingsKind::Test);
  EXPECT_TRUE(test.Contains("http://a.example/"));
  EXPECT_TRUE(test.Contains("https://o.example/"));
  EXPECT_TRUE(test.Contains("http://ads.example/"));
  EXPECT_FALSE(test.Contains("ftp://f.example/"));
  EXPECT_FALSE(test.Contains("file:///C:/Users/Public/page.html"));

  const ServiceOrigins release = ServiceOrigins::FromService("http://ads.example", "https://portal.example", &*config,
                                                             common::SettingsKind::Release);
  // A release build drops http addresses, both the configured one and the http home.
  EXPECT_FALSE(release.Contains("http://a.example/"));
  EXPECT_FALSE(release.Contains("http://ads.example/"));  // a home overridden to plain HTTP counts neither
  EXPECT_TRUE(release.Contains("https://o.example/"));
  EXPECT_TRUE(release.Contains("https://portal.example/"));
}

// A release build takes commands from https pages of the service only, the
// same pages a test build takes them from over http and https.
struct ReleaseOriginCase {
  // One row: the page the view is moved to, and whether each build kind accepts its command.
  const char* page;
  bool test_build;
  bool release_build;
};

class ReleaseOriginTest : public BrowserTest, public ::testing::WithParamInterface<ReleaseOriginCase> {};

// Each page is checked under both build kinds, with the host's commands and the debug log reset
// between the two, and card id 1 for test and 2 for release.
TEST_P(ReleaseOriginTest, AReleaseBuildTakesCommandsFromHttpsServicePagesOnly) {
  for (const common::SettingsKind kind : {common::SettingsKind::Test, common::SettingsKind::Release}) {
    const bool release = kind == common::SettingsKind::Release;
    SCOPED_TRACE(release ? "release build" : "test build");
    host.kind = kind;
    host.commands.clear();
    fake.debug.Clear();
    BrowserCard tab(host, release ? 2 : 1);
    fake::FakeWebViewState& view = CreatedView(tab, std::string(kPortal) + "/start");
    tab.Frame()->View()->Navigate(GetParam().page);
    ASSERT_TRUE(view.InjectConsoleMessage(R"({"command":"close"})"));
    const bool accepted = release ? GetParam().release_build : GetParam().test_build;
    EXPECT_EQ(host.commands.size(), accepted ? 1u : 0u) << GetParam().page;
    const bool scheme_dropped = release && !accepted && std::string_view(GetParam().page).starts_with("http:");
    EXPECT_EQ(fake.debug.Contains("command from a page that is not https dropped: " + std::string(GetParam().page)),
              scheme_dropped);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ReleaseOriginTest,
    ::testing::Values(ReleaseOriginCase{"https://portal.example/news", true, true},
                      ReleaseOriginCase{"https://games.example/section?type=nimbo", true, true},
                      ReleaseOriginCase{"http://ads.example:8080/inst/page.html", true, false},
                      ReleaseOriginCase{"http://evil.example/", false, false},
                      ReleaseOriginCase{"https://evil.example/", false, false}));

// ParseOrigin lowercases the scheme and host, fills in the scheme's default port, strips user info
// and keeps IPv6 brackets. It returns nothing for a port that is too large or holds non-digits, an
// empty host, a missing scheme, or a scheme not followed by //.
TEST(OriginParseTest, ReadsSchemeHostAndPort) {
  EXPECT_EQ(ParseOrigin("HTTP://Example.COM/a"), (Origin{"http", "example.com", 80}));
  // No path follows the port here, so the port ends at the ? of the query.
  EXPECT_EQ(ParseOrigin("https://example.com:8443?q"), (Origin{"https", "example.com", 8443}));
  EXPECT_EQ(ParseOrigin("http://user:pw@example.com:81/"), (Origin{"http", "example.com", 81}));
  EXPECT_EQ(ParseOrigin("http://[::1]:8080/"), (Origin{"http", "[::1]", 8080}));
  EXPECT_FALSE(ParseOrigin("http://example.com:99999/"));
  EXPECT_FALSE(ParseOrigin("http://example.com:8x/"));
  EXPECT_FALSE(ParseOrigin("http:///path"));
  EXPECT_FALSE(ParseOrigin("example.com"));
  EXPECT_FALSE(ParseOrigin("javascript:alert('http://x')"));
}

}  // namespace
}  // namespace nimbo::browser::testing
