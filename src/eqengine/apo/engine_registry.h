// The real Windows registry for the engine library: the advapi32 Reg* calls
// behind the registry interface that the shared engine code (its class
// registration, the ConfigPath lookup) is written against. Always the 64-bit
// view, where the audio engine reads the classes and the engine key.
//
// The library runs inside the audio service and inside regsvr32, never with
// the launcher's platform layer, so it carries this small adapter of its own.
#pragma once

#include "platform/registry.h"

namespace nimbo::eqengine::apo {

class EngineRegistry final : public platform::Registry {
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

}  // namespace nimbo::eqengine::apo
