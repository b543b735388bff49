// The Qt backend with real WebEngine views: the console hook, scripts into
// the page, navigation and title events, new-window requests and the form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <thread>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "http_server.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_ui.h"
#include "platform/qt/qt_webview.h"
#include "reference_service.h"

namespace nimbo::qt {
namespace {

// Pumps the Qt loop until the condition holds or the time is up.
bool WaitFor(QtEventLoop& loop, const std::function<bool()>& condition, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop.ProcessMessages();
    loop.Sleep(5);
  }
  return true;
}

class QtBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    options_ = new service::ServiceOptions();
    options_->pages = NIMBO_SERVICE_PAGES;
    options_->version = "1.0.0.0";
    server_ = new service::HttpServer(
        [](const service::Request& r) { return service::HandleRequest(*options_, r); });
    std::string error;
    ASSERT_TRUE(server_->Start("127.0.0.1", 0, error)) << error;
    options_->base_url = "http://127.0.0.1:" + std::to_string(server_->Port());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete options_;
  }

  std::string Url(const std::string& path) const { return options_->base_url + path; }

  static service::ServiceOptions* options_;
  static service::HttpServer* server_;
};

service::ServiceOptions* QtBackendTest::options_ = nullptr;
service::HttpServer* QtBackendTest::server_ = nullptr;

TEST_F(QtBackendTest, ConsoleMessagesOfEveryLevelReachTheSubscriberAndScriptsRunInThePage) {
  QtEventLoop loop;
  QtUi ui;
  QtWebViews views(ui);
  platform::WebViewEnvironmentOptions env;
  env.user_data_folder = QDir::tempPath().toStdString() + "/nimbo_qt_test_cache";
  ASSERT_TRUE(views.Loader().Start(env));
  ASSERT_TRUE(views.Loader().Initialized());

  platform::MainWindow& window = ui.CreateMainWindow();
  window.SetClientSize(1000, 640);
  window.TitleHost().SetHeight(47);
  window.Show();

  bool created = false;
  int completed_navigations = 0;
  bool enable_completed = false;
  std::vector<std::string> console_events;
  std::vector<std::string> new_windows;
  platform::WebViewEvents events;
  std::unique_ptr<platform::WebView> view;
  events.on_created = [&] { created = true; };
  events.on_navigation_completed = [&](bool) { ++completed_navigations; };
  events.on_devtools_method_completed = [&](int id, std::int32_t, const std::string&) {
    if (id == 1) enable_completed = true;
  };
  events.on_devtools_event = [&](int id, const std::string& params) {
    if (id == 2) console_events.push_back(params);
  };
  events.on_new_window_requested = [&](const std::string& url, bool& handled) {
    new_windows.push_back(url);
    handled = true;
  };

  const platform::HostId card = window.Cards().AddCard("Card_nimbo", "");
  view = views.CreateView(card, "WVBrowser1", events);
  ASSERT_TRUE(view->CreateBrowser(Url("/sound_booster/index.html?type=nimbo")));
  ASSERT_TRUE(WaitFor(loop, [&] { return created; }));
  ASSERT_TRUE(view->CallDevToolsProtocolMethod("Console.enable", "{}", 1));
  ASSERT_TRUE(WaitFor(loop, [&] { return enable_completed; }));
  ASSERT_TRUE(view->SubscribeToDevToolsProtocolEvent("Console.messageAdded", 2));
  ASSERT_TRUE(WaitFor(loop, [&] { return completed_navigations > 0; }));
  EXPECT_EQ(view->Source(), Url("/sound_booster/index.html?type=nimbo"));
  EXPECT_EQ(view->DocumentTitle(), "Nimbo 발소리 증폭");

  // A page writes a command at any console level.
  view->ExecuteScript("console.log(JSON.stringify({command:'walk',type:'on'}));"
                      "console.warn('{\"command\":\"ott\"}');"
                      "console.error('plain words');");
  ASSERT_TRUE(WaitFor(loop, [&] { return console_events.size() >= 3; }));
  EXPECT_NE(console_events[0].find(R"("text":"{\"command\":\"walk\",\"type\":\"on\"}")"), std::string::npos)
      << console_events[0];
  EXPECT_NE(console_events[1].find(R"("level":"warning")"), std::string::npos) << console_events[1];
  EXPECT_NE(console_events[2].find(R"("text":"plain words")"), std::string::npos) << console_events[2];

  // The host's calls run in the page: the page reports what it received.
  console_events.clear();
  view->ExecuteScript("fn_load(\"start\"); console.log('loading=' + document.body.dataset.loading)");
  ASSERT_TRUE(WaitFor(loop, [&] { return !console_events.empty(); }));
  EXPECT_NE(console_events[0].find("loading=start"), std::string::npos) << console_events[0];

  // A link with a new-window target goes to the host, and no window opens.
  view->ExecuteScript("window.open('https://example.invalid/target', '_blank')");
  ASSERT_TRUE(WaitFor(loop, [&] { return !new_windows.empty(); }));
  EXPECT_EQ(new_windows[0], "https://example.invalid/target");

  // The window shows the page: a screenshot of it is not blank.
  loop.Sleep(300);
  loop.ProcessMessages();
  const QImage shot = ui.TopLevel()->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  std::vector<QRgb> distinct;
  for (int y = 0; y < shot.height() && distinct.size() < 8; y += 7) {
    for (int x = 0; x < shot.width() && distinct.size() < 8; x += 7) {
      const QRgb px = shot.pixel(x, y);
      if (std::find(distinct.begin(), distinct.end(), px) == distinct.end()) distinct.push_back(px);
    }
  }
  EXPECT_GE(distinct.size(), 4u) << "the window looks blank";
  if (const char* dir = std::getenv("NIMBO_ARTIFACTS")) {
    QDir().mkpath(dir);
    shot.save(QString::fromUtf8(dir) + "/qt_backend_soundboost.png");
  }
  view.reset();
}

TEST_F(QtBackendTest, TimersFireOnTheMainThreadAndPostedWorkRuns) {
  QtEventLoop loop;
  int fired = 0;
  auto timer = loop.CreateTimer(20, [&] { ++fired; });
  timer->SetEnabled(true);
  bool posted = false;
  std::thread([&] { loop.PostToMainThread([&] { posted = true; }); }).join();
  ASSERT_TRUE(WaitFor(loop, [&] { return fired >= 2 && posted; }, 10));
  timer->SetEnabled(false);
  const int after = fired;
  const std::uint32_t start = loop.TickCount();
  WaitFor(loop, [&] { return loop.TickCount() - start > 100; }, 5);
  EXPECT_EQ(fired, after);
}

}  // namespace
}  // namespace nimbo::qt

int main(int argc, char** argv) {
  // Chromium refuses its sandbox as root; a user account keeps it.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS",
         "--disable-gpu --disable-background-networking --disable-component-update --no-first-run", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
