/*
 * Serves the Reg* calls over a Store through numbered handles. Each open or create records the
 * root, canonical path, key id and granted rights in `open_`. Each later handle call looks the key
 * up in the Store again by that path and checks the id and rights, so a handle does not keep its
 * key alive. OpenKey, CreateKey and DeleteKey take paths and need no handle.
 */
#include "platform/registry/handles.h"

#include "platform/text.h"

namespace nimbo::registry {

namespace win_error = platform::win_error;
namespace reg_access = platform::reg_access;

namespace {

// Joins the parts with single backslashes, e.g. {"Software", "Nimbo"} becomes "Software\Nimbo"; no
// parts give "".
std::string JoinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '\\';
    out += part;
  }
  return out;
}

// The length limit counts UTF-16 units, so a name with characters outside the BMP uses two units
// for each of them.
bool ValidValueName(std::string_view name) {
  return platform::Utf8ToUtf16(name).size() <= kMaxValueNameLength;
}

}  // namespace

Handles::HKey Handles::Add(RegRoot root, std::string path, std::uint64_t id, std::uint32_t access) {
  // Handles count up from 0x1000 and a closed number is not handed out again, so a stale handle
  // cannot reach a newer key.
  const HKey key = next_++;
  open_.emplace(key, Open{root, std::move(path), id, access});
  return key;
}

const Handles::Open* Handles::Find(HKey key) const {
  const auto it = open_.find(key);
  return it == open_.end() ? nullptr : &it->second;
}

// The key is found again by path on every call; the id comparison then rejects a key that was
// deleted and created again under the same name.
long Handles::Resolve(Store& store, HKey key, std::uint32_t needed, Key*& out) {
  const auto it = open_.find(key);
  if (it == open_.end()) return win_error::kInvalidHandle;
  Key* found = store.Find(it->second.root, it->second.path);
  // A key of the same name created after the deletion is another key.
  if (found == nullptr || found->id() != it->second.id) return win_error::kKeyDeleted;
  // Every needed bit must be granted. A handle opened with kRead (0x20019) asking for kSetValue
  // (0x2) gets 0x20019 & 0x2 = 0, which is kAccessDenied.
  if ((it->second.access & needed) != needed) return win_error::kAccessDenied;
  out = found;
  return win_error::kSuccess;
}

long Handles::OpenKey(Store& store, RegRoot root, std::string_view path, std::uint32_t access,
                      HKey& key) {
  key = 0;
  const auto parts = SplitKeyPath(path);
  // A path that does not split is reported as a missing key here, while CreateKey reports the same
  // path as kInvalidParameter.
  if (!parts) return win_error::kFileNotFound;
  const std::string canonical = JoinPath(*parts);
  const Key* found = store.Find(root, canonical);
  if (found == nullptr) return win_error::kFileNotFound;
  // The requested rights are stored unchecked; they are only tested later by Resolve when a call
  // uses the handle.
  key = Add(root, canonical, found->id(), access);
  return win_error::kSuccess;
}

long Handles::CreateKey(Store& store, RegRoot root, std::string_view path, HKey& key,
                        bool* created) {
  key = 0;
  const auto parts = SplitKeyPath(path);
  if (!parts) return win_error::kInvalidParameter;
  const std::string canonical = JoinPath(*parts);
  Key* made = nullptr;
  const long rc = store.Create(root, canonical, made, created);
  if (rc != win_error::kSuccess) return rc;
  // A created or opened key from CreateKey always carries kAllAccess, whatever the caller needs.
  key = Add(root, canonical, made->id(), reg_access::kAllAccess);
  return win_error::kSuccess;
}

long Handles::CloseKey(HKey key) {
  // Closing the same handle a second time finds nothing to erase and returns kInvalidHandle.
  return open_.erase(key) == 1 ? win_error::kSuccess : win_error::kInvalidHandle;
}

long Handles::SetValue(Store& store, HKey key, std::string_view name, RegType type,
                       const Bytes& data) {
  Key* found = nullptr;
  const long rc = Resolve(store, key, reg_access::kSetValue, found);
  if (rc != win_error::kSuccess) return rc;
  // The handle is resolved before the name is checked, so a bad handle is reported ahead of a
  // too-long name.
  if (!ValidValueName(name)) return win_error::kInvalidParameter;
  found->SetValue(name, RegValue{type, data});
  return win_error::kSuccess;
}

long Handles::QueryValue(Store& store, HKey key, std::string_view name, RegValue& value) {
  Key* found = nullptr;
  const long rc = Resolve(store, key, reg_access::kQueryValue, found);
  if (rc != win_error::kSuccess) return rc;
  const RegValue* v = found->FindValue(name);
  if (v == nullptr) return win_error::kFileNotFound;
  value = *v;
  return win_error::kSuccess;
}

long Handles::DeleteValue(Store& store, HKey key, std::string_view name) {
  Key* found = nullptr;
  // Deleting a value needs the same kSetValue right as writing one.
  const long rc = Resolve(store, key, reg_access::kSetValue, found);
  if (rc != win_error::kSuccess) return rc;
  return found->DeleteValue(name) ? win_error::kSuccess : win_error::kFileNotFound;
}

long Handles::EnumKey(Store& store, HKey key, std::uint32_t index, std::string& name) {
  Key* found = nullptr;
  const long rc = Resolve(store, key, reg_access::kEnumerateSubKeys, found);
  if (rc != win_error::kSuccess) return rc;
  // Indexes follow the order of subkeys(), so the enumeration order is the one the Store keeps.
  if (index >= found->subkeys().size()) return win_error::kNoMoreItems;
  name = found->subkeys()[index]->name();
  return win_error::kSuccess;
}

long Handles::EnumValue(Store& store, HKey key, std::uint32_t index, std::string& name) {
  Key* found = nullptr;
  // Listing value names needs only kQueryValue, the same right as reading a value.
  const long rc = Resolve(store, key, reg_access::kQueryValue, found);
  if (rc != win_error::kSuccess) return rc;
  if (index >= found->values().size()) return win_error::kNoMoreItems;
  name = found->values()[index].name;
  return win_error::kSuccess;
}

long Handles::DeleteKey(Store& store, RegRoot root, std::string_view path) {
  const auto parts = SplitKeyPath(path);
  if (!parts) return win_error::kFileNotFound;
  // No handle is involved; the Store decides what happens to a missing key or one with subkeys.
  return store.DeleteKey(root, JoinPath(*parts));
}

}  // namespace nimbo::registry
