// The registry on Windows: the Reg* calls of advapi32 on the real registry,
// always in its 64-bit view (KEY_WOW64_64KEY), which is where the audio
// devices and the engine's classes live.
#pragma once

#include "platform/registry.h"

namespace nimbo::win32 {

class Win32Registry final : public platform::Registry {
 public:
  long OpenKey(platform::RegRoot root, std::string_view path, std::uint32_t access, Key& key) override;
  long CreateKey(platform::RegRoot root, std::string_view path, Key& key, bool* created = nullptr) override;
  long CloseKey(Key key) override;
  long SetValue(Key key, std::string_view name, platform::RegType type, const platform::Bytes& data) override;
  long QueryValue(Key key, std::string_view name, platform::RegValue& value) override;
  long DeleteValue(Key key, std::string_view name) override;
  long EnumKey(Key key, std::uint32_t index, std::string& name) override;
  long EnumValue(Key key, std::uint32_t index, std::string& name) override;
  long DeleteKey(platform::RegRoot root, std::string_view path) override;
};

}  // namespace nimbo::win32
