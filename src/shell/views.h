// The view types that ShowView switches by, with their groups.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace nimbo::shell {

enum class ViewGroup { WindowSize, Portal, Section, SoundBoost, Streaming };

struct ViewType {
  std::string_view name;
  ViewGroup group;
};

inline constexpr std::array<ViewType, 22> kViewTypeTable = {{
    {"nimbo_init", ViewGroup::WindowSize},
    {"nimbo", ViewGroup::Portal},
    {"게임 랭킹", ViewGroup::Portal},
    {"게임 뉴스", ViewGroup::Portal},
    {"section", ViewGroup::Section},
    {"soundboost", ViewGroup::SoundBoost},
    {"soundbooster", ViewGroup::SoundBoost},
    {"발소리증폭", ViewGroup::SoundBoost},
    {"발소리 증폭", ViewGroup::SoundBoost},
    {"ott", ViewGroup::Streaming},
    {"netflix", ViewGroup::Streaming},
    {"넷플릭스", ViewGroup::Streaming},
    {"tving", ViewGroup::Streaming},
    {"티빙", ViewGroup::Streaming},
    {"wavve", ViewGroup::Streaming},
    {"웨이브", ViewGroup::Streaming},
    {"watcha", ViewGroup::Streaming},
    {"왓챠", ViewGroup::Streaming},
    {"disneyplus", ViewGroup::Streaming},
    {"디즈니 플러스", ViewGroup::Streaming},
    {"coupangplay", ViewGroup::Streaming},
    {"쿠팡 플레이", ViewGroup::Streaming},
}};

inline constexpr std::string_view kRankingView = "게임 랭킹";
inline constexpr std::string_view kNewsView = "게임 뉴스";

// The group of a view type: the type is lower-cased (ASCII letters only) and
// compared exactly. Nothing for an unknown type.
std::optional<ViewGroup> FindViewGroup(std::string_view type);

// The window's outer size for "nimbo_init" with a scale above 0: the primary
// screen's size times scale percent, truncated.
int ScaledLength(int screen_length, int scale);

}  // namespace nimbo::shell
