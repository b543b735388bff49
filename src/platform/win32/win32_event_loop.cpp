/*
 * Runs the main thread's message loop around a message-only window whose WindowProc finds the
 * shared Core through GWLP_USERDATA. Core holds the window, the map from timer id to TimerState
 * and the queue of posted work. Win32Timer and TimerState reach the Core only through weak_ptrs,
 * so a timer that outlives the loop does nothing. Work posted from any thread is queued under the
 * mutex, and a kRunPosted message then makes the main thread run the queue. Terminate sets the
 * flag and posts kQuit, so PostQuitMessage runs on the main thread.
 */
#include "platform/win32/win32_event_loop.h"

#include <map>
#include <vector>

namespace nimbo::win32 {

namespace {

// These values lie in the WM_APP range, which the system does not use for its own messages.
constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;
constexpr wchar_t kClassName[] = L"NimboEventLoopWindow";

}  // namespace

// Owned through a shared_ptr by its Win32Timer and held weakly by Core::timers. running blocks
// re-entry from a nested message loop inside the handler.
struct Win32EventLoop::TimerState {
  std::weak_ptr<Core> core;
  UINT_PTR id = 0;
  std::uint32_t interval_ms = 0;
  bool enabled = false;
  bool running = false;
  std::function<void()> handler;
};

struct Win32EventLoop::Core {
  HWND window = nullptr;
  // Ids only ever count up and are never reused, so a WM_TIMER still queued for a destroyed timer
  // finds no entry in the map.
  UINT_PTR next_timer_id = 1;
  std::map<UINT_PTR, std::weak_ptr<TimerState>> timers;  // main thread only
  std::mutex mutex;
  std::deque<std::function<void()>> posted;  // any thread, under mutex
  std::atomic<bool> terminated{false};

  // The queue is swapped out under the lock and run outside it, so work can post more work without
  // deadlock. Work posted while a batch runs waits for its own kRunPosted message.
  void RunPosted() {
    std::deque<std::function<void()>> batch;
    {
      const std::lock_guard lock(mutex);
      batch.swap(posted);
    }
    for (auto& work : batch) {
      if (work) work();
    }
  }

  void FireTimer(UINT_PTR id) {
    const auto found = timers.find(id);
    if (found == timers.end()) return;
    // Held for the call: the handler may delete its own timer.
    const std::shared_ptr<TimerState> timer = found->second.lock();
    if (!timer || !timer->enabled || timer->running) return;
    timer->running = true;
    const auto handler = timer->handler;
    if (handler) handler();
    timer->running = false;
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The value is null until the constructor stores the Core and again after the destructor
    // clears it, so messages sent during creation or destruction go straight to DefWindowProcW.
    auto* core = reinterpret_cast<Core*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (core != nullptr) {
      switch (message) {
        case WM_TIMER:
          core->FireTimer(static_cast<UINT_PTR>(wparam));
          return 0;
        case kRunPosted:
          core->RunPosted();
          return 0;
        case kQuit:
          ::PostQuitMessage(0);
          return 0;
        default:
          break;
      }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
};

class Win32Timer final : public platform::Timer {
 public:
  explicit Win32Timer(std::shared_ptr<Win32EventLoop::TimerState> state) : state_(std::move(state)) {}
  Win32Timer(const Win32Timer&) = delete;
  Win32Timer& operator=(const Win32Timer&) = delete;
  // When the loop is already gone, the lock fails and neither KillTimer nor the map erase happens.
  ~Win32Timer() override {
    Kill();
    if (const auto core = state_->core.lock()) core->timers.erase(state_->id);
  }

  void SetInterval(std::uint32_t milliseconds) override {
    state_->interval_ms = milliseconds;
    if (state_->enabled) Arm();
  }
  std::uint32_t Interval() const override { return state_->interval_ms; }
  // Disabling a timer that is already disabled does nothing.
  void SetEnabled(bool enabled) override {
    if (enabled) {
      state_->enabled = true;
      Arm();  // SetTimer on a live id starts its interval again
    } else if (state_->enabled) {
      state_->enabled = false;
      Kill();
    }
  }
  bool Enabled() const override { return state_->enabled; }

 private:
  void Arm() {
    const auto core = state_->core.lock();
    // Without a window, arming does nothing, but enabled stays true.
    if (!core || core->window == nullptr) return;
    ::SetTimer(core->window, state_->id, state_->interval_ms, nullptr);
  }
  void Kill() {
    const auto core = state_->core.lock();
    if (!core || core->window == nullptr) return;
    ::KillTimer(core->window, state_->id);
  }

  std::shared_ptr<Win32EventLoop::TimerState> state_;
};

// The window belongs to the constructing thread, and only that thread's message retrieval delivers
// its timers and posted work.
Win32EventLoop::Win32EventLoop() : core_(std::make_shared<Core>()) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Core::WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kClassName;
  ::RegisterClassExW(&window_class);  // a second loop finds the class there already
  core_->window = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (core_->window != nullptr) {
    ::SetWindowLongPtrW(core_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(core_.get()));
  }
}

// The user data is cleared before DestroyWindow, so no message during destruction reaches the
// Core. Afterwards, timers find a null window and do nothing.
Win32EventLoop::~Win32EventLoop() {
  if (core_->window != nullptr) {
    ::SetWindowLongPtrW(core_->window, GWLP_USERDATA, 0);
    ::DestroyWindow(core_->window);  // takes its timers along
    core_->window = nullptr;
  }
}

HWND Win32EventLoop::window() const { return core_->window; }

std::uint32_t Win32EventLoop::TickCount() { return ::GetTickCount(); }

void Win32EventLoop::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

// The timer starts disabled; nothing fires until SetEnabled(true) arms it. Ids and the map are
// touched without a lock, so this runs on the main thread.
std::unique_ptr<platform::Timer> Win32EventLoop::CreateTimer(std::uint32_t interval_ms,
                                                             std::function<void()> handler) {
  auto state = std::make_shared<TimerState>();
  state->core = core_;
  state->id = core_->next_timer_id++;
  state->interval_ms = interval_ms;
  state->handler = std::move(handler);
  core_->timers[state->id] = state;
  return std::make_unique<Win32Timer>(std::move(state));
}

void Win32EventLoop::ProcessMessages() {
  MSG message{};
  // A WM_QUIT found here stops the draining, and messages behind it wait for the next retrieval.
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      core_->terminated.store(true);
      return;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// Each post sends its own message, but a single RunPosted drains the whole queue. Two posts made
// before the main thread wakes are both run by the first message, and the second message then
// finds an empty queue.
void Win32EventLoop::PostToMainThread(std::function<void()> work) {
  {
    const std::lock_guard lock(core_->mutex);
    core_->posted.push_back(std::move(work));
  }
  ::PostMessageW(core_->window, kRunPosted, 0, 0);
}

void Win32EventLoop::Run() {
  MSG message{};
  while (!core_->terminated.load()) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 on error, and both end the loop.
    if (got == 0 || got == -1) {
      core_->terminated.store(true);
      break;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void Win32EventLoop::Terminate() {
  core_->terminated.store(true);
  // Wakes a GetMessageW that is waiting; the quit is posted on the main
  // thread itself, where PostQuitMessage has to be called.
  ::PostMessageW(core_->window, kQuit, 0, 0);
}

bool Win32EventLoop::Terminated() const { return core_->terminated.load(); }

}  // namespace nimbo::win32
