// The user interface on Qt Widgets: the main form with its category panel,
// title strip and card panel, message boxes, the pop-up menu and the status
// window.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ui.h"

class QWidget;

namespace nimbo::qt {

class QtMainWindow;

class QtUi final : public platform::Ui {
 public:
  QtUi();
  ~QtUi() override;

  platform::MainWindow& CreateMainWindow() override;
  platform::MainWindow* GetMainWindow() override;
  std::unique_ptr<platform::StatusWindow> CreateStatusWindow() override;
  platform::MessageResult MessageBox(const std::string& text, const std::string& caption,
                                     platform::MessageButtons buttons) override;
  void ShowMessage(const std::string& text) override;
  void PopupMenu(const std::vector<platform::MenuItem>& items, platform::Point screen_position,
                 std::function<void(int tag)> on_click) override;
  platform::Point CursorPosition() override;
  int PrimaryScreenWidth() override;
  int PrimaryScreenHeight() override;
  void SetForegroundWindow(platform::TopWindow window) override;
  void HideTopWindow(platform::TopWindow window) override;

  // The widget behind a host id (a web view's parent), or null.
  QWidget* HostWidget(platform::HostId host) const;
  platform::HostId RegisterHost(QWidget* widget);
  // The top-level window, for screenshots and tests.
  QWidget* TopLevel() const;

 private:
  std::unique_ptr<QtMainWindow> main_;
  std::map<platform::HostId, QWidget*> hosts_;
  platform::HostId next_host_ = 1;
};

}  // namespace nimbo::qt
