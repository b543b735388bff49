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
  // PortalWindow.ShowView.
  virtual void ShowView(const std::string& view_type, int scale) = 0;
  // Arms the main window's shortcut icons timer.
  virtual void ArmShortcutIconsTimer() = 0;
};

struct StartupChoice {
  std::string view;
  bool make_app = false;
  friend bool operator==(const StartupChoice&, const StartupChoice&) = default;
};

// The choice for a process name (file name with or without the platform's
// suffix) and the first command-line argument.
StartupChoice ChooseStartupView(std::string_view process_name, const std::string& first_argument);

// Logs, chooses and calls back: ShowView(view, scale) and, when the
// row says so, ArmShortcutIconsTimer. The first argument is read from the
// command line, the scale from the ServerConfig's info.scale.
void StartForProcessName(StartupHost& host, const std::string& process_name);
// The same with the first argument and the scale given.
void StartForProcessName(StartupHost& host, const std::string& process_name,
                                 const std::string& first_argument, int scale);

}  // namespace nimbo::desktop
