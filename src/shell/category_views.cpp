// ShowView and the two card views, the category buttons, and the category
// timer and the sound boost timer that follow a switch.
#include "shell/category_views.h"

#include <exception>

#include "browser/browser_frame.h"
#include "common/debug_log.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "desktop/taskbar.h"
#include "shell/command_protocol.h"
#include "shell/server_info.h"
#include "shell/title_view.h"
#include "shell/views.h"
#include "soundboost/soundboost.h"

namespace nimbo::shell {

namespace {

// The running copy's command-line argument at `index` ("" when absent).
std::string CommandLineArgument(std::size_t index) {
  const std::vector<std::string> args = platform::Sys().environment->CommandLine();
  return index < args.size() ? args[index] : std::string();
}

// "<key's value>?type=<AppType>", with the "_test" key in TestMode.
std::string CategoryAddress(std::string_view key) {
  const common::SharedState& state = common::State();
  std::string name(key);
  if (state.TestMode) name += "_test";
  return ServerInfoString(name) + "?type=" + state.AppType;
}

bool Terminating() { return platform::Sys().loop->Terminated(); }

}  // namespace

CategoryViews::CategoryViews(platform::MainWindow& window, browser::BrowserHost& host, TitleView& title)
    : window_(window),
      card_panel_(window.Cards()),
      host_(host),
      title_(title),
      sound_boost_start_timer_(platform::Sys().loop->CreateTimer(100, [this] { OnSoundBoostStartTimer(); })),
      category_select_timer_(platform::Sys().loop->CreateTimer(3000, [this] { OnCategorySelectTimer(); })) {}

CategoryViews::~CategoryViews() {
  // The cards' views go before the window's components they live in.
  portal_card_.reset();
  section_card_.reset();
}

void CategoryViews::AddCategoryButtons(platform::Panel& panel) {
  const auto show = [this](const char* view_type) {
    return [this, view_type] { RunButton([this, view_type] { ShowView(view_type, ServerScale()); }); };
  };
  panel.AddButton("Button_nimbo", "nimbo", show("nimbo"));
  panel.AddButton("button_soundboost", "발소리 증폭", show("soundboost"));
  panel.AddButton("Button_ott", "OTT", show("ott"));
  panel.AddButton("Button_NetFlix", "넷플릭스", show("netflix"));
  panel.AddButton("Button_Tving", "티빙", show("tving"));
  panel.AddButton("Button2", "nimbo", [this] { RunButton([this] { ShowPortalCard(""); }); });
  panel.AddButton("Button1", "section",
                  [this] { RunButton([this] { ShowSectionCard(ServerInfoString("section_url")); }); });
  panel.AddButton("Button3", "Button3", [this] {
    RunButton([] {
      desktop::RefreshTaskbarIcon();
      desktop::ActivateTaskbarTab();
    });
  });
}

// A button's failure is shown to the user rather than ending the program.
void CategoryViews::RunButton(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    platform::Sys().ui->ShowMessage(e.what());
  }
}

void CategoryViews::ShowView(const std::string& view_type, int scale) {
  common::WriteDebugLog(true, "Process_View_Nimbo: " + view_type + ", " + std::to_string(scale));
  common::SharedState& state = common::State();
  const std::optional<ViewGroup> group = FindViewGroup(view_type);
  const auto size_text = [this] {
    const platform::Rect bounds = window_.Bounds();
    return std::to_string(bounds.Width()) + ", " + std::to_string(bounds.Height());
  };

  if (!group) {
    state.NimboUrl.clear();
    ShowPortalCard("");
    SelectCategory("nimbo", 100);
    return;
  }
  switch (*group) {
    case ViewGroup::WindowSize: {
      int width = 0;
      int height = 0;
      if (scale > 0) {
        platform::Ui& ui = *platform::Sys().ui;
        width = ScaledLength(ui.PrimaryScreenWidth(), scale);
        height = ScaledLength(ui.PrimaryScreenHeight(), scale);
      } else {
        const json::Value& info = ServerInfo();
        width = static_cast<int>(info.GetInteger("nimbo_width"));
        height = static_cast<int>(info.GetInteger("nimbo_height"));
      }
      const platform::Rect bounds = window_.Bounds();
      window_.SetBounds({bounds.left, bounds.top, bounds.left + width, bounds.top + height});
      return;
    }
    case ViewGroup::Portal: {
      std::string address = state.NimboUrl;
      if (view_type == kRankingView || view_type == kNewsView) {
        address = CommandLineArgument(2);
        if (address.empty()) {
          address = common::PortalHome() +
                    (view_type == kNewsView ? "/game/news/?mode=news" : "/game/news/?mode=rank");
        }
      }
      state.NimboUrl = address;
      ShowPortalCard(state.NimboUrl);
      SelectCategory("nimbo", 100);
      return;
    }
    case ViewGroup::Section: {
      const std::string address = CategoryAddress("section_url");
      common::WriteDebugLog(true, CommandLineArgument(1) + ", " + address + ", " + size_text());
      ShowSectionCard(address);
      category_ = "section";
      return;
    }
    case ViewGroup::SoundBoost: {
      const std::string address = CategoryAddress("soundboost_url");
      common::WriteDebugLog(true, CommandLineArgument(1) + ", " + address + ", " + size_text());
      ShowPortalCard(address);
      sound_boost_start_timer_->SetEnabled(true);
      return;
    }
    case ViewGroup::Streaming: {
      const std::string address = CategoryAddress("ott_url");
      common::WriteDebugLog(true, "ott_url: " + address);
      ShowPortalCard(address);
      SelectCategory("ott", 100);
      return;
    }
  }
}

std::uint32_t CategoryViews::NextTabId() { return ++last_tab_id_; }

void CategoryViews::ShowPortalCard(const std::string& url) {
  if (portal_card_) {
    card_panel_.ActivateCard(portal_card_->Card());
    browser::BrowserFrame* frame = portal_card_->Frame();
    if (!url.empty() && frame != nullptr) frame->Navigate(url);
  } else {
    MakeCard(portal_card_, url, "nimbo");
  }
  CaptionFromCard(*portal_card_);
}

void CategoryViews::ShowSectionCard(const std::string& url) {
  if (section_card_) {
    // An existing section card keeps the page it shows.
    card_panel_.ActivateCard(section_card_->Card());
  } else {
    MakeCard(section_card_, url, "section");
  }
  CaptionFromCard(*section_card_);
}

// A card is made on its first use, with its browser on the given address.
void CategoryViews::MakeCard(std::unique_ptr<browser::BrowserCard>& card, const std::string& url,
                             const char* browser_type) {
  card = std::make_unique<browser::BrowserCard>(host_, NextTabId());
  // A card panel shows the card added last; say so rather than rely on it.
  card_panel_.ActivateCard(card->Card());
  card->CreateBrowser(url);
  if (card->Frame() != nullptr) card->Frame()->browser_type = browser_type;
}

// The window's caption: the shown card's page title and the portal's address.
void CategoryViews::CaptionFromCard(const browser::BrowserCard& card) {
  const browser::BrowserFrame* frame = card.Frame();
  if (frame != nullptr && frame->View() != nullptr) {
    window_.SetCaption(frame->View()->DocumentTitle() + " (" + common::PortalHome() + ")");
  }
}

void CategoryViews::SelectCategory(const std::string& category, std::uint32_t delay_ms) {
  category_ = category;
  category_select_timer_->SetInterval(delay_ms);
  category_select_timer_->SetEnabled(true);
}

void CategoryViews::RunPortalScript(const std::string& script) {
  if (!portal_card_) return;
  browser::BrowserFrame* frame = portal_card_->Frame();
  if (frame != nullptr && frame->View() != nullptr) frame->View()->ExecuteScript(script);
}

void CategoryViews::OnCategorySelectTimer() {
  category_select_timer_->SetEnabled(false);
  // The title page may still be loading; until it has, its select_catagory
  // function does not exist.
  while (!title_.Loaded() && !Terminating()) common::WaitWithMessages(100);
  common::WaitWithMessages(100);
  const std::string script = SelectCategoryScript(category_);
  title_.RunScript(script);
  common::WriteDebugLog(true, script);
}

void CategoryViews::OnSoundBoostStartTimer() {
  sound_boost_start_timer_->SetEnabled(false);
  const auto portal_loaded = [this] {
    const browser::BrowserFrame* frame = portal_card_ ? portal_card_->Frame() : nullptr;
    return frame != nullptr && frame->DocumentLoaded();
  };
  while (!portal_loaded() && !Terminating()) common::WaitWithMessages(100);
  common::WaitWithMessages(500);
  SelectCategory("soundbooster", 100);
  common::WaitWithMessages(500);
  // Installing the engine while the program ends would leave it registered
  // after the close sequence that undoes it has already run.
  if (Terminating()) return;
  try {
    soundboost::OpenSoundBoost();
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] { return std::string("Timer_SoundBoost_Init : ") + e.what(); });
  }
  common::WriteDebugLog(true, "Timer_SoundBoost_Init");
}

}  // namespace nimbo::shell
