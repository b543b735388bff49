// One libpulse connection on its own threaded main loop, shared by the
// backend's parts: connected on construction, operations run to their end
// under the loop's lock.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

namespace nimbo::pulse {

class Connection {
 public:
  // `name`: the client name the server shows.
  explicit Connection(const char* name = "nimbo") {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name);
    if (context_ == nullptr) return;
    pa_context_set_state_callback(context_, &Connection::OnState, this);
    if (pa_threaded_mainloop_start(loop_) < 0) return;
    pa_threaded_mainloop_lock(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
          ready_ = true;
          break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) break;
        pa_threaded_mainloop_wait(loop_);
      }
    }
    if (!ready_) error_ = pa_strerror(pa_context_errno(context_));
    pa_threaded_mainloop_unlock(loop_);
  }

  ~Connection() {
    if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ready() const { return ready_; }
  // Whether the server still answers (the context is up).
  bool good() const { return ready_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }
  const std::string& error() const { return error_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Runs an operation to its end; the caller holds the loop's lock. False
  // when it could not be started or the connection broke meanwhile.
  bool Wait(pa_operation* op) {
    if (op == nullptr) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

  // The server's text for the last failure.
  std::string LastError() const { return pa_strerror(pa_context_errno(context_)); }

  // Holds the loop's lock for a scope.
  class Lock {
   public:
    explicit Lock(Connection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

 private:
  static void OnState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
  std::string error_ = "no PulseAudio server";
};

}  // namespace nimbo::pulse
