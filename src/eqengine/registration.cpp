/*
 * Registers and unregisters the library's two effect classes in a registry reached through the
 * platform::Registry interface. Registration writes each class's CLSID key and its InprocServer32
 * entry with the library path and ThreadingModel "Both", then makes sure the engine key exists.
 * Unregistration removes both CLSID trees with a recursive delete that treats missing keys as
 * already deleted. Both report an HRESULT.
 */
#include "eqengine/registration.h"

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/types.h"

namespace nimbo::eqengine {

namespace {

using platform::RegRoot;
using platform::Registry;
using platform::RegType;
namespace win_error = platform::win_error;

bool WriteString(Registry& registry, std::string_view path, std::string_view name, std::string_view text) {
  Registry::Key raw = 0;
  if (registry.CreateKey(RegRoot::ClassesRoot, path, raw) != win_error::kSuccess) return false;
  // The scoped key closes the created key however SetValue turns out.
  const platform::ScopedRegKey key(registry, raw);
  return registry.SetValue(key.get(), name, RegType::Sz, platform::RegSzBytes(text)) == win_error::kSuccess;
}

bool RegisterClass(Registry& registry, std::string_view clsid, std::string_view class_name,
                   std::string_view library_path) {
  const std::string key = "CLSID\\" + std::string(clsid);
  const std::string server = key + "\\InprocServer32";
  // The && stops at the first refused write, so a class may be left partly written.
  return WriteString(registry, key, "", class_name) && WriteString(registry, server, "", library_path) &&
         WriteString(registry, server, "ThreadingModel", "Both");
}

// RegDeleteTree: subkeys first, then the key. Missing counts as deleted.
bool DeleteTree(Registry& registry, RegRoot root, const std::string& path) {
  // Child names are gathered and the key closed before recursing, so deletions do not shift the
  // enumeration indices.
  std::vector<std::string> children;
  {
    Registry::Key raw = 0;
    const long opened = registry.OpenKey(root, path, platform::reg_access::kRead, raw);
    // A missing key means nothing is left to delete, which counts as success.
    if (opened == win_error::kFileNotFound) return true;
    if (opened != win_error::kSuccess) return false;
    const platform::ScopedRegKey key(registry, raw);
    std::string name;
    for (std::uint32_t i = 0; registry.EnumKey(key.get(), i, name) == win_error::kSuccess; ++i) {
      children.push_back(name);
    }
  }
  for (const std::string& child : children) {
    if (!DeleteTree(registry, root, path + "\\" + child)) return false;
  }
  const long deleted = registry.DeleteKey(root, path);
  return deleted == win_error::kSuccess || deleted == win_error::kFileNotFound;
}

}  // namespace

std::int32_t RegisterEngineClasses(Registry& registry, std::string_view library_path) {
  if (!RegisterClass(registry, kPostMixClsid, kPostMixClassName, library_path) ||
      !RegisterClass(registry, kPreMixClsid, kPreMixClassName, library_path)) {
    return kSelfRegErrorClass;
  }
  Registry::Key raw = 0;
  // The key is only created so that it exists and is then closed. Existing values under it are
  // kept.
  if (registry.CreateKey(RegRoot::LocalMachine, kChildApoKey, raw) != win_error::kSuccess) {
    return kSelfRegErrorClass;
  }
  registry.CloseKey(raw);
  return platform::hresult::kOk;
}

std::int32_t UnregisterEngineClasses(Registry& registry) {
  // Both deletions are attempted even when the first one fails, so one bad tree does not leave the
  // other class registered.
  const bool post = DeleteTree(registry, RegRoot::ClassesRoot, "CLSID\\" + std::string(kPostMixClsid));
  const bool pre = DeleteTree(registry, RegRoot::ClassesRoot, "CLSID\\" + std::string(kPreMixClsid));
  return post && pre ? platform::hresult::kOk : kSelfRegErrorClass;
}

}  // namespace nimbo::eqengine
