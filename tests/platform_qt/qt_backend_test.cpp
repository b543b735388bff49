// The Qt backend with real WebEngine views: the console hook, scripts into
// the page, navigation and title events, new-window requests and the form.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "http_server.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_host.h"
#include "platform/qt/qt_ui.h"
#include "platform/qt/qt_webview.h"
#include "reference_service.h"

namespace nimbo::qt {
namespace {

// Where the test is, for the progress lines and for the watchdog's report.
std::atomic<const char*> g_step{"start-up"};
// Taken once during static initialization, so the times that Step prints count from program
// start-up and not from the start of each test.
const auto g_started = std::chrono::steady_clock::now();

// Stores the step name before printing so that, if this step hangs, the watchdog reports it by
// name; the elapsed time prints as seconds with two decimals, so 1234 ms shows as "   1.23 s".
void Step(const char* what) {
  g_step = what;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_started);
  std::fprintf(stderr, "[%7.2f s] %s\n", static_cast<double>(ms.count()) / 1000.0, what);
}

// A call that never returns inside Qt WebEngine would otherwise end as a bare
// time-out of the test runner with no clue where it stuck. After the budget
// the watchdog names the step, prints every thread's stack and fails the run.
void StartWatchdog(int seconds) {
  // Allows any process to trace this one, so the gdb started below can attach where Yama ptrace
  // restrictions are on.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  // The thread is detached and never joined; a run that ends inside the budget simply exits while
  // it is still sleeping.
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // g_step is atomic because this thread reads it while the main thread writes it in Step.
    std::fprintf(stderr, "qt_backend_test: stuck for %d s at: %s; the stacks follow\n", seconds, g_step.load());
    std::fflush(stderr);
    // gdb attaches to this process by pid and writes a backtrace of every thread to stderr;
    // reading stdin from /dev/null keeps it from waiting for input.
    const std::string command =
        "gdb -p " + std::to_string(getpid()) + " -batch -ex 'thread apply all bt' 1>&2 </dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "gdb could not print the stacks\n");
    std::fflush(stderr);
    // _exit ends the process at once with status 3 and runs no destructors or atexit handlers, so
    // a stuck main thread cannot hold up the exit.
    _exit(3);
  }).detach();
}

// Pumps the Qt loop until the condition holds or the time is up.
bool WaitFor(QtEventLoop& loop, const std::function<bool()>& condition, int seconds = 60) {
  // The condition is checked before any pumping, so a condition that already holds returns true at
  // once; each round pumps the loop and then sleeps 5 ms, so the default 60 s allows about 12000
  // rounds.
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
  // One HTTP server serves every test in the suite. Port 0 lets the system choose a free port,
  // which Port() reads back after Start to build base_url. The handler has no captures and reads
  // options_ through the static pointer, so requests still see the base_url set after Start.
  static void SetUpTestSuite() {
    options_ = new service::ServiceOptions();
    options_->pages = NIMBO_SERVICE_PAGES;
    options_->version = "1.0.0.0";
    server_ = new service::HttpServer(
        [](const service::Request& r) { return service::HandleRequest(*options_, r); });
    std::string error;
    // If Start fails, the assertion returns from set-up and base_url stays unset.
    ASSERT_TRUE(server_->Start("127.0.0.1", 0, error)) << error;
    options_->base_url = "http://127.0.0.1:" + std::to_string(server_->Port());
  }
  static void TearDownTestSuite() {
    // The server is deleted before the options because its handler reads them.
    delete server_;
    delete options_;
  }

  // The path is appended to base_url unchanged, so it has to begin with a slash.
  std::string Url(const std::string& path) const { return options_->base_url + path; }

  static service::ServiceOptions* options_;
  static service::HttpServer* server_;
};

// These stay null until SetUpTestSuite runs.
service::ServiceOptions* QtBackendTest::options_ = nullptr;
service::HttpServer* QtBackendTest::server_ = nullptr;

TEST_F(QtBackendTest, ConsoleMessagesOfEveryLevelReachTheSubscriberAndScriptsRunInThePage) {
  QtEventLoop loop;
  QtUi ui;
  QtWebViews views(ui);
  platform::WebViewEnvironmentOptions env;
  // A fixed folder name in the system temp folder, so repeated runs reuse the same profile data.
  env.user_data_folder = QDir::tempPath().toStdString() + "/nimbo_qt_test_cache";
  Step("web engine profile");
  // The loader has to be started before CreateView is called.
  ASSERT_TRUE(views.Loader().Start(env));
  ASSERT_TRUE(views.Loader().Initialized());

  platform::MainWindow& window = ui.CreateMainWindow();
  window.SetClientSize(1000, 640);
  window.TitleHost().SetHeight(47);
  window.Show();

  // The callbacks capture these locals by reference; view is declared after them, so it is
  // destroyed first.
  bool created = false;
  int completed_navigations = 0;
  bool enable_completed = false;
  std::vector<std::string> console_events;
  std::vector<std::string> new_windows;
  platform::WebViewEvents events;
  std::unique_ptr<platform::WebView> view;
  events.on_created = [&] { created = true; };
  events.on_navigation_completed = [&](bool) { ++completed_navigations; };
  // The id passed to CallDevToolsProtocolMethod comes back here; only id 1, the Console.enable
  // call, is watched.
  events.on_devtools_method_completed = [&](int id, std::int32_t, const std::string&) {
    if (id == 1) enable_completed = true;
  };
  // Id 2 is the subscription to Console.messageAdded made below; events with other ids are
  // ignored.
  events.on_devtools_event = [&](int id, const std::string& params) {
    if (id == 2) console_events.push_back(params);
  };
  events.on_new_window_requested = [&](const std::string& url, bool& handled) {
    new_windows.push_back(url);
    // Setting handled tells the backend that the host took the request, so no window opens.
    handled = true;
  };

  Step("view created");
  const platform::HostId card = window.Cards().AddCard("Card_nimbo", "");
  view = views.CreateView(card, "WVBrowser1", events);
  ASSERT_TRUE(view->CreateBrowser(Url("/sound_booster/index.html?type=nimbo")));
  ASSERT_TRUE(WaitFor(loop, [&] { return created; }));
  // Console.enable is sent only once on_created has fired, and the subscription is made only after
  // enable completes.
  ASSERT_TRUE(view->CallDevToolsProtocolMethod("Console.enable", "{}", 1));
  ASSERT_TRUE(WaitFor(loop, [&] { return enable_completed; }));
  ASSERT_TRUE(view->SubscribeToDevToolsProtocolEvent("Console.messageAdded", 2));
  Step("waiting for the page");
  ASSERT_TRUE(WaitFor(loop, [&] { return completed_navigations > 0; }));
  EXPECT_EQ(view->Source(), Url("/sound_booster/index.html?type=nimbo"));
  EXPECT_EQ(view->DocumentTitle(), "Nimbo 발소리 증폭");

  // A page writes a command at any console level.
  Step("console messages");
  // The asserts below read console_events[0..2], so they rely on the three messages arriving in
  // the order they are written. The first is stringified JSON, so its quotes show up escaped
  // inside the event params.
  view->ExecuteScript("console.log(JSON.stringify({command:'walk',type:'on'}));"
                      "console.warn('{\"command\":\"ott\"}');"
                      "console.error('plain words');");
  ASSERT_TRUE(WaitFor(loop, [&] { return console_events.size() >= 3; }));
  EXPECT_NE(console_events[0].find(R"("text":"{\"command\":\"walk\",\"type\":\"on\"}")"), std::string::npos)
      << console_events[0];
  EXPECT_NE(console_events[1].find(R"("level":"warning")"), std::string::npos) << console_events[1];
  EXPECT_NE(console_events[2].find(R"("text":"plain words")"), std::string::npos) << console_events[2];

  // The host's calls run in the page: the page reports what it received.
  Step("scripts into the page");
  // Cleared so that the wait below sees only what the page logs after fn_load.
  console_events.clear();
  // fn_load is defined by the served page; the page's reaction is read back from body's
  // data-loading attribute through the console.
  view->ExecuteScript("fn_load(\"start\"); console.log('loading=' + document.body.dataset.loading)");
  ASSERT_TRUE(WaitFor(loop, [&] { return !console_events.empty(); }));
  EXPECT_NE(console_events[0].find("loading=start"), std::string::npos) << console_events[0];

  // A link with a new-window target goes to the host, and no window opens.
  Step("new-window request");
  view->ExecuteScript("window.open('https://example.invalid/target', '_blank')");
  ASSERT_TRUE(WaitFor(loop, [&] { return !new_windows.empty(); }));
  EXPECT_EQ(new_windows[0], "https://example.invalid/target");

  // The window shows the page: a screenshot of it is not blank.
  Step("screenshot");
  // A short pause and one pump give the page time to paint before the grab.
  loop.Sleep(300);
  loop.ProcessMessages();
  const QImage shot = ui.TopLevel()->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  std::vector<QRgb> distinct;
  // Samples every 7th pixel on each axis and stops at 8 distinct colours; at least 4 counts as not
  // blank, while a window in one flat colour yields 1.
  for (int y = 0; y < shot.height() && distinct.size() < 8; y += 7) {
    for (int x = 0; x < shot.width() && distinct.size() < 8; x += 7) {
      const QRgb px = shot.pixel(x, y);
      if (std::find(distinct.begin(), distinct.end(), px) == distinct.end()) distinct.push_back(px);
    }
  }
  EXPECT_GE(distinct.size(), 4u) << "the window looks blank";
  // The shot is saved only when NIMBO_ARTIFACTS is set; mkpath also creates any missing parent
  // folders.
  if (const char* dir = std::getenv("NIMBO_ARTIFACTS")) {
    QDir().mkpath(dir);
    shot.save(QString::fromUtf8(dir) + "/qt_backend_soundboost.png");
  }
  Step("closing the view");
  // The view is destroyed while the window and the loader still exist; the Step lines around it
  // let the watchdog name a hang during teardown.
  view.reset();
  Step("tearing down the window");
}

TEST_F(QtBackendTest, TimersFireOnTheMainThreadAndPostedWorkRuns) {
  Step("timers");
  QtEventLoop loop;
  int fired = 0;
  // A 20 ms period; the callback runs from ProcessMessages inside WaitFor, on this thread.
  auto timer = loop.CreateTimer(20, [&] { ++fired; });
  timer->SetEnabled(true);
  bool posted = false;
  // The other thread only posts and is joined at once; the posted work runs when the main loop
  // pumps, so posted is written on the main thread.
  std::thread([&] { loop.PostToMainThread([&] { posted = true; }); }).join();
  ASSERT_TRUE(WaitFor(loop, [&] { return fired >= 2 && posted; }, 10));
  timer->SetEnabled(false);
  const int after = fired;
  // TickCount is unsigned, so the subtraction below stays correct if the counter wraps.
  const std::uint32_t start = loop.TickCount();
  // The result is ignored: the wait just lets more than 100 ms pass, which is about five periods,
  // so an unchanged count shows that the disabled timer stopped.
  WaitFor(loop, [&] { return loop.TickCount() - start > 100; }, 5);
  EXPECT_EQ(fired, after);
}

// The close confirmation speaks Korean on its buttons too, and each button
// gives its own answer.
TEST_F(QtBackendTest, MessageBoxButtonsAreKorean) {
  Step("message box");
  QtUi ui;
  // Each pair gives the button to click and the result that MessageBox has to return for it.
  for (const auto& [button, expected] : {std::pair{QMessageBox::Ok, platform::MessageResult::Ok},
                                        std::pair{QMessageBox::Cancel, platform::MessageResult::Cancel}}) {
    QStringList texts;
    // MessageBox blocks in a modal loop, so this timer fires inside that loop; it does nothing if
    // no QMessageBox is the active modal widget. button = button copies the structured binding for
    // the lambda.
    QTimer::singleShot(50, [&texts, button = button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      for (QAbstractButton* b : box->buttons()) texts << b->text();
      box->button(button)->click();
    });
    EXPECT_EQ(ui.MessageBox("종료 하시겠습니까?", "nimbo", platform::MessageButtons::OkCancel), expected);
    QStringList korean{QString::fromUtf8("확인"), QString::fromUtf8("취소")};
    // Both lists are sorted so the check ignores the order of the buttons.
    texts.sort();
    korean.sort();
    EXPECT_EQ(texts, korean);
  }
}

}  // namespace
}  // namespace nimbo::qt

int main(int argc, char** argv) {
  // The last argument 0 keeps any value already set in the environment.
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  // Runs before QApplication is constructed.
  nimbo::qt::QtHost::PrepareEnvironment();
  // The 240 s budget covers the whole run, not each test.
  nimbo::qt::StartWatchdog(240);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Keeps the step name current while the application shuts down, so a hang there is still
  // reported by name.
  nimbo::qt::Step("application shut-down");
  return result;
}
