// The main window's world on the fake platform for one fuzz input: fresh
// shared state holding the given server answer, the program folder set and
// the web view runtime ready; the shared state is cleared again afterwards so
// that no input sees what the one before it left.
#pragma once

#include "common/json.h"
#include "common/shared_state.h"
#include "platform/fake/fake_platform.h"
#include "soundboost/equalizer.h"

namespace nimbo::fuzzing {

class ShellWorld {
 public:
  explicit ShellWorld(const char* server_config) {
    common::State().Reset();
    soundboost::ResetState();
    common::State().AppDir = "/Program Files/Nimbo/";
    common::State().ServerConfig = json::Parse(server_config, json::Syntax::Strict);
    fake.webviews.FakeLoader().CompleteInitialization();
  }
  ~ShellWorld() {
    soundboost::ResetState();
    common::State().Reset();
  }
  ShellWorld(const ShellWorld&) = delete;
  ShellWorld& operator=(const ShellWorld&) = delete;

  fake::FakePlatform fake;
};

}  // namespace nimbo::fuzzing
