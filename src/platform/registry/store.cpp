/*
 * Implements the in-memory registry. Names are compared through a fold to UTF-16 with ASCII and
 * Latin-1 letters upper-cased; subkeys are kept sorted by that fold so that lookup and insertion
 * use binary search, while values are scanned linearly. Store owns one Key per root and resolves
 * paths split by SplitKeyPath for Find, Create and Remove. Each newly created key takes next_id_
 * and advances it, and AddLoadedSubkey raises the counter past any loaded identity. SameTree and
 * operator== compare trees by exact names and data and ignore identities.
 */
#include "platform/registry/store.h"

#include <algorithm>

#include "platform/text.h"

namespace nimbo::registry {

namespace win_error = platform::win_error;

namespace {

// Upper-cases one UTF-16 unit: 'a'..'z' by the ASCII offset and 0xE0..0xFE by 0x20, so 0xE9
// becomes 0xC9. Every other unit passes through unchanged, so letters beyond Latin-1 compare with
// their case.
char16_t FoldUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  // Latin-1 lower-case letters (except the division sign and y with
  // diaeresis, whose capital lies outside Latin-1).
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  return c;
}

// Binary search for the first subkey whose folded name is not less than `fold`. It is only correct
// while `keys` stays sorted by FoldName, which InsertSubkey keeps by inserting at this same index.
// Each comparison folds the subkey's name again.
std::size_t LowerBound(const std::vector<std::unique_ptr<Key>>& keys, const std::u16string& fold) {
  const auto it = std::lower_bound(keys.begin(), keys.end(), fold,
                                   [](const std::unique_ptr<Key>& k, const std::u16string& f) {
                                     return FoldName(k->name()) < f;
                                   });
  return static_cast<std::size_t>(it - keys.begin());
}

}  // namespace

std::u16string FoldName(std::string_view name) {
  std::u16string out = platform::Utf8ToUtf16(name);
  for (char16_t& c : out) c = FoldUnit(c);
  return out;
}

bool NamesEqual(std::string_view a, std::string_view b) {
  if (platform::EqualsIgnoreAsciiCase(a, b)) return true;
  // Only names with non-ASCII letters need the full fold.
  const auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // When both names are pure ASCII, the ASCII comparison above was already exact, so the costly
  // conversion to UTF-16 is skipped.
  if (ascii(a) && ascii(b)) return false;
  // Non-ASCII names compare by full fold: "É" and "é" differ in UTF-8 but both fold to unit 0xC9.
  return FoldName(a) == FoldName(b);
}

std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  // An empty path yields zero components, which callers read as the root itself.
  if (path.empty()) return parts;
  // Only one trailing backslash is dropped: a path of "A" followed by two backslashes keeps one,
  // and its empty last component makes the path invalid.
  if (path.back() == '\\') path.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The limit counts UTF-16 units, not UTF-8 bytes, so a name of 255 two-byte letters still
    // passes.
    if (part.empty() || platform::Utf8ToUtf16(part).size() > kMaxKeyNameLength) return std::nullopt;
    parts.emplace_back(part);
    // The check follows the push, so exactly kMaxKeyDepth components are allowed and one more is
    // rejected.
    if (parts.size() > kMaxKeyDepth) return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string RegTypeName(RegType type) {
  switch (type) {
    case RegType::None:
      return "REG_NONE";
    case RegType::Sz:
      return "REG_SZ";
    case RegType::ExpandSz:
      return "REG_EXPAND_SZ";
    case RegType::Binary:
      return "REG_BINARY";
    case RegType::Dword:
      return "REG_DWORD";
    case RegType::MultiSz:
      return "REG_MULTI_SZ";
    case RegType::Qword:
      return "REG_QWORD";
  }
  // Numbers outside the named cases fall through here, e.g. type 11 gives "REG_TYPE_11".
  return "REG_TYPE_" + std::to_string(static_cast<std::uint32_t>(type));
}

// ---------------------------------------------------------------- Key

const RegValue* Key::FindValue(std::string_view name) const {
  for (const NamedValue& v : values_) {
    // This is a linear scan in creation order, so "Path" finds a value stored as "PATH".
    if (NamesEqual(v.name, name)) return &v.value;
  }
  return nullptr;
}

void Key::SetValue(std::string_view name, RegValue value) {
  for (NamedValue& v : values_) {
    // A match keeps its stored name and slot; only its type and data are replaced.
    if (NamesEqual(v.name, name)) {
      v.value = std::move(value);
      return;
    }
  }
  values_.push_back(NamedValue{std::string(name), std::move(value)});
}

bool Key::DeleteValue(std::string_view name) {
  const auto it = std::find_if(values_.begin(), values_.end(),
                               [&](const NamedValue& v) { return NamesEqual(v.name, name); });
  if (it == values_.end()) return false;
  // Only the first match is erased, and the rest keep their creation order.
  values_.erase(it);
  return true;
}

Key* Key::FindSubkey(std::string_view name) {
  const std::u16string fold = FoldName(name);
  const std::size_t i = LowerBound(subkeys_, fold);
  // lower_bound only yields a candidate; the fold comparison confirms it is this name rather than
  // the next larger one.
  if (i < subkeys_.size() && FoldName(subkeys_[i]->name()) == fold) return subkeys_[i].get();
  return nullptr;
}

const Key* Key::FindSubkey(std::string_view name) const {
  // The non-const search changes nothing, so casting away const here is only for reuse.
  return const_cast<Key*>(this)->FindSubkey(name);
}

// ---------------------------------------------------------------- Store

Store::Store() {
  // Roots draw identities from the counter in kAllRoots order, so a fresh store gives them 1, 2
  // and 3, and the first created key gets 4.
  for (const RegRoot root : kAllRoots) {
    roots_[static_cast<int>(root)] =
        std::make_unique<Key>(std::string(platform::RegRootName(root)), next_id_++);
  }
}

Key& Store::RootRef(RegRoot root) { return *roots_[static_cast<int>(root)]; }
Key& Store::Root(RegRoot root) { return RootRef(root); }
const Key& Store::Root(RegRoot root) const { return *roots_[static_cast<int>(root)]; }

Key* Store::Find(RegRoot root, std::string_view path) {
  // An invalid path returns nullptr just as a missing one does; "" returns the root.
  const auto parts = SplitKeyPath(path);
  if (!parts) return nullptr;
  Key* key = &RootRef(root);
  for (const std::string& part : *parts) {
    key = key->FindSubkey(part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

const Key* Store::Find(RegRoot root, std::string_view path) const {
  return const_cast<Store*>(this)->Find(root, path);
}

Key& Store::InsertSubkey(Key& parent, std::string name, std::uint64_t id) {
  // This does not check for an existing equal name, so callers must have searched first; inserting
  // at the lower bound keeps the order sorted.
  const std::size_t i = LowerBound(parent.subkeys_, FoldName(name));
  auto it = parent.subkeys_.insert(parent.subkeys_.begin() + static_cast<std::ptrdiff_t>(i),
                                   std::make_unique<Key>(std::move(name), id));
  return **it;
}

Key& Store::AddLoadedSubkey(Key& parent, std::string name, std::uint64_t id) {
  // Loading id 41 while next_id_ is 4 sets the counter to 42. A lower id leaves the counter
  // unchanged.
  if (id >= next_id_) next_id_ = id + 1;
  return InsertSubkey(parent, std::move(name), id);
}

long Store::Create(RegRoot root, std::string_view path, Key*& key, bool* created) {
  const auto parts = SplitKeyPath(path);
  if (!parts) return win_error::kInvalidParameter;
  Key* current = &RootRef(root);
  bool made = false;
  for (const std::string& part : *parts) {
    Key* next = current->FindSubkey(part);
    if (next == nullptr) {
      next = &InsertSubkey(*current, part, next_id_++);
      made = true;
    } else {
      // The flag is reset at each existing level, so `created` describes only the last component:
      // for "A\B" with A present and B new it is true. An empty path yields the root with false.
      made = false;
    }
    current = next;
  }
  key = current;
  if (created != nullptr) *created = made;
  return win_error::kSuccess;
}

long Store::DeleteKey(RegRoot root, std::string_view path) { return Remove(root, path, false); }

long Store::DeleteTree(RegRoot root, std::string_view path) { return Remove(root, path, true); }

long Store::Remove(RegRoot root, std::string_view path, bool with_subkeys) {
  const auto parts = SplitKeyPath(path);
  if (!parts) return win_error::kInvalidParameter;
  // An empty path names the root, which cannot be deleted.
  if (parts->empty()) return win_error::kAccessDenied;
  Key* parent = &RootRef(root);
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    parent = parent->FindSubkey((*parts)[i]);
    if (parent == nullptr) return win_error::kFileNotFound;
  }
  const Key* key = parent->FindSubkey(parts->back());
  if (key == nullptr) return win_error::kFileNotFound;
  // The plain delete refuses a key that still has subkeys, as Windows does.
  if (!with_subkeys && !key->subkeys_.empty()) return win_error::kAccessDenied;
  // Erasing by pointer destroys the key and its whole subtree through unique_ptr, so any Key* into
  // that subtree is invalid afterwards.
  std::erase_if(parent->subkeys_, [&](const std::unique_ptr<Key>& k) { return k.get() == key; });
  return win_error::kSuccess;
}

bool SameTree(const Key& a, const Key& b) {
  // Names are compared byte for byte here, not by fold, so "a" and "A" differ.
  if (a.name() != b.name() || a.values().size() != b.values().size() ||
      a.subkeys().size() != b.subkeys().size()) {
    return false;
  }
  // Values are compared by position, so the same values in a different creation order make the
  // trees differ.
  for (std::size_t i = 0; i < a.values().size(); ++i) {
    if (a.values()[i].name != b.values()[i].name || !(a.values()[i].value == b.values()[i].value)) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.subkeys().size(); ++i) {
    if (!SameTree(*a.subkeys()[i], *b.subkeys()[i])) return false;
  }
  return true;
}

bool operator==(const Store& a, const Store& b) {
  // Two stores are equal when all three root trees match; identities and next_id_ play no part.
  return std::all_of(std::begin(kAllRoots), std::end(kAllRoots),
                     [&](RegRoot r) { return SameTree(a.Root(r), b.Root(r)); });
}

}  // namespace nimbo::registry
