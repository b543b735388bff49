// The start-up view chosen by the executable's name and first argument: one
// executable presents itself as the portal, the sound boost or the games
// section.
#pragma once

#include <string>
#include <string_view>

namespace nimbo::desktop {

class StartupHost {
 public:
  virtual ~StartupHost() = default;
  // TfNimbo.Process_View_Nimbo.
  virtual void Process_View_Nimbo(const std::string& type_, int scale_) = 0;
  // Timer_MakeApp.Enabled := true.
  virtual void Enable_Timer_MakeApp() = 0;
};

struct StartupChoice {
  std::string view;
  bool make_app = false;
  friend bool operator==(const StartupChoice&, const StartupChoice&) = default;
};

// The choice for a process name (file name with or without the platform's
// suffix) and the first command-line argument.
StartupChoice Choose_Startup_View(std::string_view process_name, const std::string& first_argument);

// Logs, chooses and calls back: Process_View_Nimbo(view, scale) and, when the
// row says so, Enable_Timer_MakeApp. The first argument is read from the
// command line, the scale from the ServerConfig's info.scale.
void Start_Nimbo_for_processname(StartupHost& host, const std::string& process_name);
// The same with the first argument and the scale given.
void Start_Nimbo_for_processname(StartupHost& host, const std::string& process_name,
                                 const std::string& first_argument, int scale);

}  // namespace nimbo::desktop
