// The page commands' dispatch and the audio-service report.
#include "shell/page_commands.h"

#include <exception>
#include <stdexcept>

#include "browser/external_browser.h"
#include "common/debug_log.h"
#include "common/json.h"
#include "common/json_text.h"
#include "desktop/shortcuts.h"
#include "shell/category_views.h"
#include "shell/command_protocol.h"
#include "shell/server_info.h"
#include "soundboost/soundboost.h"

namespace nimbo::shell {

namespace {

void LogConsoleMessageError(std::string_view message) {
  common::WriteDebugLog(false, [&] { return "[ConsoleMessage] - " + std::string(message); });
}

// "popup_open_browser": the home page of a streaming service named in the
// server configuration, opened in the external browser.
void OpenStreamingHome(const json::Value& command) {
  const std::string vod_type = command.GetString(kVodTypeField);
  const json::Value* entry = ServerInfo().Find(vod_type);
  if (entry == nullptr || !entry->IsObject()) {
    throw std::runtime_error("popup_open_browser : no entry \"" + vod_type + "\"");
  }
  const json::Value* home = entry->Find("home");
  if (home == nullptr) throw std::runtime_error("popup_open_browser : no home for \"" + vod_type + "\"");
  // The address comes from the network: only a plain http(s) address goes to
  // the browser, as one argument that cannot be read as a switch.
  browser::OpenInExternalBrowser(home->AsString());
}

void ShowShortcutMenu(platform::Point position) {
  platform::Sys().ui->PopupMenu(desktop::ShortcutMenu(), position,
                                [](int tag) { desktop::OnShortcutMenuClick(tag); });
}

}  // namespace

PageCommands::PageCommands(platform::MainWindow& window, CategoryViews& views)
    : window_(window), views_(views), alive_(std::make_shared<PageCommands*>(this)) {}

void PageCommands::Handle(const std::string& message) {
  try {
    common::WriteDebugLog(false, [&] { return "Process_Command: " + common::FormatJsonText(message); });
    const std::optional<json::Value> parsed = json::ParseLenient(message);
    if (!parsed || !parsed->IsObject()) return;
    const json::Value& command = *parsed;
    common::WriteDebugLog(false, [&] { return command.Compact(); });

    const std::string name = command.GetString(kCommandField);
    platform::Platform& sys = platform::Sys();
    switch (FindCommand(name)) {
      case kCmdClose:
        if (sys.ui->MessageBox(std::string(kCloseQuestion), std::string(kCloseCaption),
                               platform::MessageButtons::OkCancel) == platform::MessageResult::Ok) {
          // A second "close" confirmed inside this dialog may have closed the
          // window already.
          if (!sys.loop->Terminated()) window_.Close();
        }
        break;
      case kCmdShowMessage:
        sys.ui->ShowMessage(command.GetString(kDataField));
        break;
      case kCmdPopupOpenBrowser:
        OpenStreamingHome(command);
        break;
      case kCmdSoundAll:
        soundboost::SwitchEqualizer(command.GetString(kTypeField));
        break;
      case kCmdWalk:
      case kCmdDefault:
        soundboost::ApplyPresetCommand(command);
        break;
      case kCmdVolume:
        soundboost::ApplyVolumeCommand(command);
        break;
      case kCmdMenu:
        ShowShortcutMenu(sys.ui->CursorPosition());
        break;
      case kCmdNimbo:
      case kCmdSoundBooster:
      case kCmdOtt:
        views_.ShowView(name, ServerScale());
        break;
      default:
        break;  // accepted and ignored, or not a command at all
    }
  } catch (const std::exception& e) {
    LogConsoleMessageError(e.what());
  } catch (...) {
    LogConsoleMessageError("unknown error");
  }
}

void PageCommands::HandleAudioServiceStatus(const std::string& status) {
  common::WriteDebugLog(true, "OnAudioSvcInfo : " + status);
  if (status != "stop") return;
  // This runs on the watcher thread: everything else happens on the main
  // thread, after the message being handled there.
  std::weak_ptr<PageCommands*> alive = alive_;
  platform::Sys().loop->PostToMainThread([alive] {
    const std::shared_ptr<PageCommands*> commands = alive.lock();
    if (!commands) return;
    CategoryViews& views = (*commands)->views_;
    const std::string script = LoadStateScript("stop");
    views.RunPortalScript(script);
    common::WriteDebugLog(false, script);
    // The steps are independent: a failing preset write must not keep the
    // page from its report or the title view from its category.
    try {
      json::Value walk = json::Value::MakeObject();
      walk.Set(kCommandField, "walk");
      walk.Set(kTypeField, "on");
      soundboost::ApplyPresetCommand(walk);
    } catch (const std::exception& e) {
      common::WriteDebugLog(false, [&] { return std::string("[OnAudioSvcInfo] - ") + e.what(); });
    }
    try {
      soundboost::SendSoundBoostInfo(soundboost::InfoSelection::ByFlags);
    } catch (const std::exception& e) {
      common::WriteDebugLog(false, [&] { return std::string("[OnAudioSvcInfo] - ") + e.what(); });
    }
    views.SelectCategory("soundbooster", 500);
  });
}

}  // namespace nimbo::shell
