// The category views: the switch between views (ShowView), the portal and
// section cards with their tab ids and the window caption, the category
// buttons, and the two timers that follow a switch: the one that tells the
// title page the category, and the one that opens the sound boost once the
// portal page has loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "browser/browser_host.h"
#include "platform/platform.h"

namespace nimbo::browser {
class BrowserCard;
}

namespace nimbo::shell {

class TitleView;

class CategoryViews {
 public:
  // Makes the two timers (disabled). The cards are made on first use, with
  // host as their browser host; title receives the category scripts.
  CategoryViews(platform::MainWindow& window, browser::BrowserHost& host, TitleView& title);
  ~CategoryViews();
  CategoryViews(const CategoryViews&) = delete;
  CategoryViews& operator=(const CategoryViews&) = delete;

  // The buttons of the category panel (shown in TestMode).
  void AddCategoryButtons(platform::Panel& panel);

  // Switches to the view of a view type (see views.h); unknown types show
  // the portal card on its start page.
  void ShowView(const std::string& view_type, int scale);
  // The portal card shown (made on first use); a non-empty url navigates it.
  void ShowPortalCard(const std::string& url);
  // The section card shown (made on first use on url; it keeps its page after).
  void ShowSectionCard(const std::string& url);
  std::uint32_t NextTabId();

  // Category() := category; the title page is told after delay_ms.
  void SelectCategory(const std::string& category, std::uint32_t delay_ms);
  // Runs a script in the portal card's view (fire and forget); nothing
  // without a portal card.
  void RunPortalScript(const std::string& script);

  const std::string& Category() const { return category_; }
  browser::BrowserCard* PortalCard() const { return portal_card_.get(); }
  browser::BrowserCard* SectionCard() const { return section_card_.get(); }
  std::uint32_t LastTabId() const { return last_tab_id_; }
  const platform::Timer& CategorySelectTimer() const { return *category_select_timer_; }
  const platform::Timer& SoundBoostStartTimer() const { return *sound_boost_start_timer_; }

 private:
  void MakeCard(std::unique_ptr<browser::BrowserCard>& card, const std::string& url, const char* browser_type);
  void CaptionFromCard(const browser::BrowserCard& card);
  void OnCategorySelectTimer();
  void OnSoundBoostStartTimer();
  void RunButton(const std::function<void()>& action);

  platform::MainWindow& window_;
  platform::CardPanel& card_panel_;
  browser::BrowserHost& host_;
  TitleView& title_;
  std::unique_ptr<platform::Timer> sound_boost_start_timer_;
  std::unique_ptr<platform::Timer> category_select_timer_;

  std::string category_;
  std::unique_ptr<browser::BrowserCard> portal_card_;
  std::unique_ptr<browser::BrowserCard> section_card_;
  std::uint32_t last_tab_id_ = 0;
};

}  // namespace nimbo::shell
