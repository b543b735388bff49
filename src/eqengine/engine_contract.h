// What the launcher, the engine library (the Windows audio processing object
// and the LADSPA plugin) and the sound-server backend agree on: the engine's
// class ids, the FxProperties slots that name them on a render device, the
// engine key and its values, the library's file name and the plugin labels.
// Every side takes these from here, so a change cannot leave one side behind.
//
// Constants only, and no operating-system header: the engine library, the
// LADSPA plugin, the pulse backend and program logic all include this file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbo::engine_contract {

// The engine's two effect classes (the binary forms are in eqengine/apo/module.h).
inline constexpr std::string_view kPreMixClsid = "{EACD2258-FCAC-4FF4-B36D-419E924A6D79}";
inline constexpr std::string_view kPostMixClsid = "{EC1CC9CE-FAED-4822-828A-82A81A6F018F}";
inline constexpr std::string_view kPreMixClassName = "MivexEqualizer Pre-Mix Class";
inline constexpr std::string_view kPostMixClassName = "MivexEqualizer Post-Mix Class";

// The effects the engine hands the processing on to, as its per-device record
// names them.
inline constexpr std::string_view kPreMixChild = "{62dc1a93-ae24-464c-a43e-452f824c4250}";
inline constexpr std::string_view kPostMixChild = "{637c490d-eee3-4c0a-973f-371958802da2}";

// The engine key under HKEY_LOCAL_MACHINE, the values the launcher keeps in
// it, and the per-device records below it.
inline constexpr std::string_view kEngineKey = "SOFTWARE\\MivexEqualizer";
inline constexpr std::string_view kChildApoKey = "SOFTWARE\\MivexEqualizer\\Child APOs";
inline constexpr std::string_view kInstallPathValue = "InstallPath";
inline constexpr std::string_view kConfigPathValue = "ConfigPath";

// The property set of a device's effect registration and the value names of
// its slots (set id, then ",<slot>").
inline constexpr std::string_view kFxPropertySet = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}";
inline constexpr std::string_view kFxAssociation = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},0";
inline constexpr std::string_view kFxPreMix = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1";
inline constexpr std::string_view kFxPostMix = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2";
inline constexpr std::string_view kFxStream = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5";
inline constexpr std::string_view kFxMode = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6";
inline constexpr std::string_view kFxEndpoint = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7";
inline constexpr std::string_view kSfxModes = "{d3993a3f-99c2-4402-b5ec-a92a0367664b},5";
inline constexpr std::string_view kMfxModes = "{d3993a3f-99c2-4402-b5ec-a92a0367664b},6";
inline constexpr std::string_view kEfxModes = "{d3993a3f-99c2-4402-b5ec-a92a0367664b},7";

// The engine library's file name on each system, as the EQ archive names it.
inline constexpr std::string_view kWindowsLibraryName = "MivexEqualizer.dll";
inline constexpr std::string_view kLinuxLibraryName = "MivexEqualizer.so";
#ifdef _WIN32
inline constexpr std::string_view kLibraryName = kWindowsLibraryName;
#else
inline constexpr std::string_view kLibraryName = kLinuxLibraryName;
#endif

// The LADSPA plugin offers one label per channel count: "mivex_eq_2ch".
inline constexpr std::string_view kPluginLabelPrefix = "mivex_eq_";
inline constexpr std::string_view kPluginLabelSuffix = "ch";
inline std::string PluginLabel(std::size_t channels) {
  return std::string(kPluginLabelPrefix) + std::to_string(channels) + std::string(kPluginLabelSuffix);
}

}  // namespace nimbo::engine_contract
