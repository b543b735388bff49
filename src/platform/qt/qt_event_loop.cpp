#include "platform/qt/qt_event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <thread>

namespace nimbo::qt {

namespace {

// A VCL-style repeating timer over QTimer: fires on the main thread every
// interval while enabled.
class QtTimer final : public platform::Timer {
 public:
  QtTimer(std::uint32_t interval_ms, std::function<void()> handler)
      : handler_(std::move(handler)) {
    timer_.setInterval(static_cast<int>(interval_ms));
    timer_.setSingleShot(false);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (handler_) handler_();
    });
  }

  void SetInterval(std::uint32_t milliseconds) override {
    timer_.setInterval(static_cast<int>(milliseconds));
  }
  std::uint32_t Interval() const override { return static_cast<std::uint32_t>(timer_.interval()); }
  void SetEnabled(bool enabled) override {
    if (enabled) {
      timer_.start();
    } else {
      timer_.stop();
    }
  }
  bool Enabled() const override { return timer_.isActive(); }

 private:
  std::function<void()> handler_;
  QTimer timer_;
};

}  // namespace

QtEventLoop::QtEventLoop() : start_(std::chrono::steady_clock::now()) {}

QtEventLoop::~QtEventLoop() = default;

std::uint32_t QtEventLoop::TickCount() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
  return static_cast<std::uint32_t>(elapsed.count());
}

void QtEventLoop::Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::unique_ptr<platform::Timer> QtEventLoop::CreateTimer(std::uint32_t interval_ms,
                                                          std::function<void()> handler) {
  return std::make_unique<QtTimer>(interval_ms, std::move(handler));
}

void QtEventLoop::ProcessMessages() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtEventLoop::PostToMainThread(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void QtEventLoop::Run() {
  if (terminated_.load()) return;
  QCoreApplication::exec();
}

void QtEventLoop::Terminate() {
  terminated_.store(true);
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr) QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool QtEventLoop::Terminated() const { return terminated_.load(); }

}  // namespace nimbo::qt
