// The audio engine's registration of the engine's two classes as audio
// processing objects (the AudioEngine\AudioProcessingObjects keys), and the
// removal of everything the library's own registration wrote.
//
// Written against the registry interface, so the same code runs on the real
// registry (the library) and on the fake one (tests).
#pragma once

#include <cstdint>
#include <string_view>

namespace nimbo::platform {
class Registry;
}

namespace nimbo::eqengine::apo {

inline constexpr std::string_view kApoKeyPath = "AudioEngine\\AudioProcessingObjects";
inline constexpr std::string_view kApoFriendlyName = "MivexEqualizer";
// In place, frames per second and bits per sample must match (0x0000000D):
// the engine never changes the rate or the sample format, and processes
// the channels it is given.
inline constexpr std::uint32_t kApoFlags = 0x1 | 0x4 | 0x8;
inline constexpr std::string_view kApoInterfaceId = "{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}";

// Writes, for the pre-mix and then the post-mix class, under
// HKEY_CLASSES_ROOT\AudioEngine\AudioProcessingObjects\{CLSID}:
// FriendlyName, MajorVersion 1, MinorVersion 0, Flags, the four connection
// limits (1), MaxInstances 0xFFFFFFFF, NumAPOInterfaces 1 and APOInterface0.
// S_OK, or SELFREG_E_CLASS when a write is refused.
std::int32_t RegisterApoKeys(platform::Registry& registry);

// Removes both classes' APO keys, then (like every other registry key the
// registration may have created) "AudioEngine\AudioProcessingObjects" and
// "AudioEngine" under HKEY_CLASSES_ROOT and the engine key with its
// "Child APOs" under HKEY_LOCAL_MACHINE, each only while it is empty: what
// the launcher or the system put there stays. S_OK, or SELFREG_E_CLASS when
// one of the engine's own keys exists but cannot be deleted.
std::int32_t UnregisterApoKeys(platform::Registry& registry);

}  // namespace nimbo::eqengine::apo
