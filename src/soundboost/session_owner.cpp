// One owner of the sound boost per user session.
//
// The executable answers to several product names, and each name is a
// single instance of its own, so "nimbo" and "mivex_soundboost" can run side
// by side. Their sound boosts would share everything outside the process:
// the engine key and class registration, the render-device backup, the
// configuration folder and the sound server's filter sinks; the first to
// close would undo the installation under the other. So the first process
// to open the sound boost page takes a lock named for the user session
// (a named mutex in the session's namespace on Windows, a lock file in the
// user's runtime folder elsewhere) and keeps it until its close has undone
// the installation. Another identity's page is told the owner's state (the
// owner publishes each state report under the engine key) and its commands
// change nothing.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/device_inventory.h"
#include "common/debug_log.h"
#include "common/json.h"
#include "common/registry_edit.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "shell/command_protocol.h"
#include "soundboost/equalizer.h"
#include "soundboost/soundboost.h"
#include "soundboost/soundboost_internal.h"

namespace nimbo::soundboost {

// The page protocol's names (shell/command_protocol.h).
using shell::kReportWalkField;
using shell::kReportDefaultField;
using shell::kReportMasterVolumeField;
using shell::LoadStateScript;
using shell::SoundBoostInfoScript;

namespace {

using common::WriteDebugLog;

std::unique_ptr<platform::InstanceLock>& OwnerLock() {
  static std::unique_ptr<platform::InstanceLock> lock;
  return lock;
}

constexpr std::string_view kPublishedState = "SoundBoostState";

std::optional<std::string> ReadPublishedState() {
  platform::Registry* registry = platform::Sys().registry;
  if (registry == nullptr) return std::nullopt;
  platform::Registry::Key raw = 0;
  if (registry->OpenKey(platform::RegRoot::LocalMachine, audio::kEngineKey, platform::reg_access::kRead, raw) !=
      platform::win_error::kSuccess) {
    return std::nullopt;
  }
  const platform::ScopedRegKey key(*registry, raw);
  platform::RegValue value;
  if (registry->QueryValue(raw, kPublishedState, value) != platform::win_error::kSuccess ||
      value.type != platform::RegType::Sz) {
    return std::nullopt;
  }
  return platform::RegSzText(value.data);
}

// The owner's report as this page may show it: only the members a report
// has, each a number or a flag within the page's own ranges. Anything else
// in the value is left out.
json::Value OwnersReport() {
  json::Value report = json::Value::MakeObject();
  report.Set(kReportWalkField, json::Value(false));
  report.Set(kReportDefaultField, json::Value(false));
  report.Set(kReportMasterVolumeField, json::Value(50));
  const std::optional<std::string> text = ReadPublishedState();
  const std::optional<json::Value> published = text ? json::Parse(*text, json::Syntax::Strict) : std::nullopt;
  if (!published || !published->IsObject()) return report;
  for (const std::string_view flag : {kReportWalkField, kReportDefaultField}) {
    if (const json::Value* v = published->Find(flag); v != nullptr && v->type() == json::Type::Boolean) report.Set(flag, *v);
  }
  const auto clamped = [&](std::string_view name, std::int64_t low, std::int64_t high) -> std::optional<int> {
    const json::Value* v = published->Find(name);
    if (v == nullptr || !v->IsNumber()) return std::nullopt;
    return static_cast<int>(std::clamp<std::int64_t>(published->GetInteger(name), low, high));
  };
  if (const auto volume = clamped(kReportMasterVolumeField, kMinMasterVolume, kMaxMasterVolume)) {
    report.Set(kReportMasterVolumeField, json::Value(*volume));
  }
  for (int band = 1; band <= kBandCount; ++band) {
    if (const auto gain = clamped(std::to_string(band), kMinBandGain, kMaxBandGain)) {
      report.Set(std::to_string(band), json::Value(*gain));
    }
  }
  return report;
}

// The page of a process that does not own the sound boost: not loading, and
// showing what the owner plays.
void TellOwnersState() {
  SoundBoostHost* host = CurrentHost();
  if (host == nullptr) return;
  host->RunPortalScript(LoadStateScript("stop"));
  host->RunPortalScript(SoundBoostInfoScript(OwnersReport().Compact()));
}

}  // namespace

bool OwnsSoundBoost() { return OwnerLock() != nullptr; }

bool SoundBoostOwnedElsewhere() {
  if (OwnsSoundBoost() || ConfigCopyExists()) return false;
  platform::InstanceChannel* instance = platform::Sys().instance;
  if (instance == nullptr) return false;
  // A lock that can be had is held by nobody; it is let go at once.
  return instance->Acquire(kSoundBoostOwnerLock) == nullptr;
}

void OpenSoundBoost() {
  if (!OwnsSoundBoost() && !ConfigCopyExists()) {
    platform::InstanceChannel* instance = platform::Sys().instance;
    if (instance != nullptr) OwnerLock() = instance->Acquire(kSoundBoostOwnerLock);
    if (instance != nullptr && !OwnsSoundBoost()) {
      WriteDebugLog(true, "Open_SoundBoost : the sound boost belongs to another window of this session");
      TellOwnersState();
      return;
    }
  }
  StartSoundBoost();
}

bool RefuseCommandOfNonOwner() {
  if (!SoundBoostOwnedElsewhere()) return false;
  WriteDebugLog(true, "the sound boost belongs to another window of this session: command not applied");
  TellOwnersState();
  return true;
}

void PublishState() {
  if (!OwnsSoundBoost()) return;
  common::RegWriteStr(platform::RegRoot::LocalMachine, audio::kEngineKey, kPublishedState,
                      BuildStateReport(GainSelection::ByFlags).Compact());
}

void ReleaseOwnership() { OwnerLock().reset(); }

}  // namespace nimbo::soundboost
