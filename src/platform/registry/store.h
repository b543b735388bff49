// An in-memory registry with the rules of the Windows registry, shared by the
// fake backend (tests) and the posix backend (a persistent emulation).
//
// Keys live under three roots. Key and value names compare case-insensitively
// (Windows upper-cases both sides and compares UTF-16 code units) and keep the
// case they were created with. Subkeys come out in that case-insensitive order,
// values in creation order. Every key carries an identity that is never reused,
// so an open handle notices when its key was deleted, even if a key of the same
// name was created again afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/types.h"

namespace nimbo::registry {

using platform::Bytes;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;

inline constexpr RegRoot kAllRoots[] = {RegRoot::ClassesRoot, RegRoot::CurrentUser,
                                        RegRoot::LocalMachine};

// Windows limits: a key name component has at most 255 characters, a value
// name at most 16383 (UTF-16 code units).
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
// Keys nest at most this deep below a root.
inline constexpr std::size_t kMaxKeyDepth = 512;

// "REG_SZ", "REG_DWORD", ...; "REG_TYPE_<n>" for other numbers.
std::string RegTypeName(RegType type);

// The comparison key of a name: UTF-16 with ASCII and Latin-1 letters upper-cased.
std::u16string FoldName(std::string_view name);
bool NamesEqual(std::string_view a, std::string_view b);

// Splits "A\B\C" into its components. A single trailing backslash is allowed;
// an empty component elsewhere (leading "\", "A\\B") or a component longer than
// kMaxKeyNameLength, or more than kMaxKeyDepth components, makes the path
// invalid (nullopt). "" is the root itself.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);

struct NamedValue {
  std::string name;
  RegValue value;
};

class Key {
 public:
  explicit Key(std::string name, std::uint64_t id) : name_(std::move(name)), id_(id) {}

  const std::string& name() const { return name_; }
  std::uint64_t id() const { return id_; }

  // Values, in creation order.
  const std::vector<NamedValue>& values() const { return values_; }
  const RegValue* FindValue(std::string_view name) const;
  // Replaces the data of an existing value in place (it keeps its position
  // and the case of its first name), or appends a new one.
  void SetValue(std::string_view name, RegValue value);
  bool DeleteValue(std::string_view name);

  // Subkeys, in case-insensitive order.
  const std::vector<std::unique_ptr<Key>>& subkeys() const { return subkeys_; }
  Key* FindSubkey(std::string_view name);
  const Key* FindSubkey(std::string_view name) const;

 private:
  friend class Store;
  std::string name_;
  std::uint64_t id_;
  std::vector<NamedValue> values_;
  std::vector<std::unique_ptr<Key>> subkeys_;  // sorted by FoldName
};

class Store {
 public:
  Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  Store(Store&&) = default;
  Store& operator=(Store&&) = default;

  Key& Root(RegRoot root);
  const Key& Root(RegRoot root) const;

  // nullptr when the path is missing or invalid.
  Key* Find(RegRoot root, std::string_view path);
  const Key* Find(RegRoot root, std::string_view path) const;
  // Creates every missing level. Result: win_error (kInvalidParameter for an
  // invalid path); `key` is set on success, `created` tells whether the last
  // level was new.
  long Create(RegRoot root, std::string_view path, Key*& key, bool* created = nullptr);
  // Deletes one key: kAccessDenied while it has subkeys, kFileNotFound when
  // missing, kAccessDenied for a root.
  long DeleteKey(RegRoot root, std::string_view path);
  // Deletes a key with its whole subtree (the effect of "[-KEY]" on import).
  long DeleteTree(RegRoot root, std::string_view path);

  // Identity counter: the next key created gets this id. Kept by the
  // persistent store so that ids stay unique across processes.
  std::uint64_t next_id() const { return next_id_; }
  void set_next_id(std::uint64_t id) { next_id_ = id; }

  // Used by the loader to rebuild a tree with its stored identities.
  Key& AddLoadedSubkey(Key& parent, std::string name, std::uint64_t id);

  friend bool operator==(const Store& a, const Store& b);

 private:
  Key& RootRef(RegRoot root);
  Key& InsertSubkey(Key& parent, std::string name, std::uint64_t id);
  long Remove(RegRoot root, std::string_view path, bool with_subkeys);

  std::unique_ptr<Key> roots_[3];
  std::uint64_t next_id_ = 1;
};

// Same names (exact case), values and subtrees; identities are not compared.
bool SameTree(const Key& a, const Key& b);

}  // namespace nimbo::registry
