/*
 * Implements the fake registry's Reg* calls over an in-memory store and a handle table, with fault
 * injection and logging around each call. Every public method takes mutex_ first. A Reg* call
 * checks FaultFor, and for opens and creates also the read-only list, before it reaches handles_,
 * so a matching rule leaves the store untouched. Each Reg* call then passes one LoggedOp to
 * Record. Record appends it to log_ and, for writes only, lets Announce format a line for the
 * attached OperationLog. Seeding, import, export and inspection go straight to store_, skipping
 * faults and the log.
 */
#include "platform/fake/fake_registry.h"

#include "platform/fake/operation_log.h"
#include "platform/text.h"

namespace nimbo::fake {

namespace win_error = platform::win_error;
namespace reg_access = platform::reg_access;

namespace {

// Whether `path` is `base` or, with `subtree`, lies below it (names compare
// case-insensitively, component by component).
bool PathMatches(std::string_view base, std::string_view path, bool subtree) {
  // SplitKeyPath returns an optional, and if either side fails to split there is no match, so a
  // rule with an unsplittable path never fires. Example: base splitting into [A, B] and path into
  // [a, b, c] with subtree set. The sizes pass (2 ≤ 3) and both components compare equal
  // case-insensitively, so it matches. Without subtree the size check rejects it.
  const auto b = registry::SplitKeyPath(base);
  const auto p = registry::SplitKeyPath(path);
  if (!b || !p) return false;
  if (p->size() < b->size() || (!subtree && p->size() != b->size())) return false;
  for (std::size_t i = 0; i < b->size(); ++i) {
    if (!registry::NamesEqual((*b)[i], (*p)[i])) return false;
  }
  return true;
}

// These rights make an OpenKey count as opening for writing, which is what a MakeReadOnly key
// refuses. An OpenKey asking for neither right passes the read-only check even on a read-only key.
constexpr std::uint32_t kWriteRights = reg_access::kSetValue | reg_access::kCreateSubKey;

}  // namespace

// Each string's REG_SZ encoding already carries its own NUL. One more 16-bit NUL (two zero bytes)
// then ends the list, so an empty vector yields just those two bytes.
platform::Bytes RegMultiSzBytes(const std::vector<std::string>& strings) {
  platform::Bytes out;
  for (const std::string& s : strings) {
    const platform::Bytes one = RegSzBytes(s);
    out.insert(out.end(), one.begin(), one.end());
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Little-endian, lowest byte first: 0x12345678 becomes 78 56 34 12. GetDword reassembles the value
// in the same order.
platform::Bytes RegDwordBytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Scans faults_ in insertion order and returns the first rule matching op, root, path and, when
// the rule names a value, the value name. A rule with times 0 has lapsed and is skipped. A
// positive count drops by one each time it fires, so times 2 fails the next two matching calls. A
// negative count never changes. Returns nullopt when nothing matches, and the call goes ahead.
std::optional<long> FakeRegistry::FaultFor(Op op, RegRoot root, std::string_view path,
                                           std::optional<std::string_view> name) {
  for (Fault& f : faults_) {
    if ((f.ops & op) == 0 || f.root != root || f.times == 0) continue;
    if (!PathMatches(f.path, path, f.subtree)) continue;
    // A rule narrowed to a value name never matches calls made without a name: opens, creates,
    // both enumerations and key deletion.
    if (f.value_name && (!name || !registry::NamesEqual(*f.value_name, *name))) continue;
    if (f.times > 0) --f.times;
    return f.error;
  }
  return std::nullopt;
}

void FakeRegistry::Announce(const LoggedOp& e) {
  // Only the four write ops reach the shared operation log; opens, queries, enumerations and
  // closes stay in log_ alone.
  if (operation_log_ == nullptr || (e.op & kOpWrites) == 0) return;
  std::string line;
  switch (e.op) {
    case kOpCreateKey:
      line = "RegCreateKey ";
      break;
    case kOpSetValue:
      line = "RegSetValue ";
      break;
    case kOpDeleteValue:
      line = "RegDeleteValue ";
      break;
    // kOpDeleteKey is the only write op left after the three cases above.
    default:
      line = "RegDeleteKey ";
      break;
  }
  line += registry::FullKeyName(e.root, e.path);
  if (e.op == kOpSetValue || e.op == kOpDeleteValue) {
    line += ' ';
    line += e.name.empty() ? std::string("(default)") : e.name;
  }
  if (e.op == kOpSetValue) line += ' ' + registry::RegTypeName(e.type);
  line += " -> " + std::to_string(e.result);
  operation_log_->Add(std::move(line));
}

// Announce must run before the entry is moved into log_, because the move leaves the entry's
// strings unspecified.
void FakeRegistry::Record(LoggedOp entry) {
  Announce(entry);
  log_.push_back(std::move(entry));
}

void FakeRegistry::AttachOperationLog(OperationLog* log) {
  std::lock_guard lock(mutex_);
  operation_log_ = log;
}

// Sets key to 0 first, so a failing call leaves no stale handle in the caller's variable. An
// injected fault wins over everything else. A read-only rule refuses only when write rights are
// asked and the key already exists in the store, so a missing key still gets the handle table's
// own error. The attempt is logged with the requested rights whatever the outcome.
long FakeRegistry::OpenKey(RegRoot root, std::string_view path, std::uint32_t access, Key& key) {
  std::lock_guard lock(mutex_);
  key = 0;
  long rc = win_error::kSuccess;
  if (auto f = FaultFor(kOpOpenKey, root, path, std::nullopt)) {
    rc = *f;
  } else {
    if ((access & kWriteRights) != 0) {
      for (const ReadOnlyKey& r : read_only_) {
        // With subtree false, a read-only rule covers exactly its own key and not the keys below
        // it.
        if (r.root == root && PathMatches(r.path, path, false) && store_.Find(root, path) != nullptr) {
          rc = r.error;
          break;
        }
      }
    }
    if (rc == win_error::kSuccess) rc = handles_.OpenKey(store_, root, path, access, key);
  }
  Record({kOpOpenKey, root, std::string(path), "", RegType::None, {}, access, rc});
  return rc;
}

// Follows the same order as OpenKey, but CreateKey always counts as asking for write rights. An
// existing read-only key is refused whatever the caller wants, while a read-only path not yet in
// the store can still be created. The log records kAllAccess as the access.
long FakeRegistry::CreateKey(RegRoot root, std::string_view path, Key& key, bool* created) {
  std::lock_guard lock(mutex_);
  key = 0;
  long rc = win_error::kSuccess;
  if (auto f = FaultFor(kOpCreateKey, root, path, std::nullopt)) {
    rc = *f;
  } else {
    for (const ReadOnlyKey& r : read_only_) {
      if (r.root == root && PathMatches(r.path, path, false) && store_.Find(root, path) != nullptr) {
        rc = r.error;
        break;
      }
    }
    if (rc == win_error::kSuccess) rc = handles_.CreateKey(store_, root, path, key, created);
  }
  Record({kOpCreateKey, root, std::string(path), "", RegType::None, {}, reg_access::kAllAccess, rc});
  return rc;
}

// Looks the handle up before closing it, because the handle table no longer knows it afterwards.
// CloseKey never consults faults_, even for a rule listing kOpCloseKey. An unknown handle is
// logged under CurrentUser with an empty path.
long FakeRegistry::CloseKey(Key key) {
  std::lock_guard lock(mutex_);
  const registry::Handles::Open* open = handles_.Find(key);
  LoggedOp entry{kOpCloseKey, open ? open->root : RegRoot::CurrentUser,
                 open ? open->path : std::string(), "", RegType::None, {}, 0, 0};
  entry.result = handles_.CloseKey(key);
  const long rc = entry.result;
  Record(std::move(entry));
  return rc;
}

// Faults are matched on the path the handle was opened with, so a rule added after the open still
// hits the open handle. An unknown handle skips the fault check and gets its error from the handle
// table.
long FakeRegistry::SetValue(Key key, std::string_view name, RegType type, const Bytes& data) {
  std::lock_guard lock(mutex_);
  const registry::Handles::Open* open = handles_.Find(key);
  LoggedOp entry{kOpSetValue, open ? open->root : RegRoot::CurrentUser,
                 open ? open->path : std::string(), std::string(name), type, data, 0, 0};
  std::optional<long> fault;
  if (open != nullptr) fault = FaultFor(kOpSetValue, open->root, open->path, name);
  entry.result = fault ? *fault : handles_.SetValue(store_, key, name, type, data);
  const long rc = entry.result;
  Record(std::move(entry));
  return rc;
}

long FakeRegistry::QueryValue(Key key, std::string_view name, RegValue& value) {
  std::lock_guard lock(mutex_);
  const registry::Handles::Open* open = handles_.Find(key);
  LoggedOp entry{kOpQueryValue, open ? open->root : RegRoot::CurrentUser,
                 open ? open->path : std::string(), std::string(name), RegType::None, {}, 0, 0};
  std::optional<long> fault;
  if (open != nullptr) fault = FaultFor(kOpQueryValue, open->root, open->path, name);
  entry.result = fault ? *fault : handles_.QueryValue(store_, key, name, value);
  // The value read goes into the log entry only on success, so a failed query logs type None and
  // no data.
  if (entry.result == win_error::kSuccess) {
    entry.type = value.type;
    entry.data = value.data;
  }
  const long rc = entry.result;
  Record(std::move(entry));
  return rc;
}

long FakeRegistry::DeleteValue(Key key, std::string_view name) {
  std::lock_guard lock(mutex_);
  const registry::Handles::Open* open = handles_.Find(key);
  LoggedOp entry{kOpDeleteValue, open ? open->root : RegRoot::CurrentUser,
                 open ? open->path : std::string(), std::string(name), RegType::None, {}, 0, 0};
  std::optional<long> fault;
  if (open != nullptr) fault = FaultFor(kOpDeleteValue, open->root, open->path, name);
  entry.result = fault ? *fault : handles_.DeleteValue(store_, key, name);
  const long rc = entry.result;
  Record(std::move(entry));
  return rc;
}

long FakeRegistry::EnumKey(Key key, std::uint32_t index, std::string& name) {
  std::lock_guard lock(mutex_);
  const registry::Handles::Open* open = handles_.Find(key);
  LoggedOp entry{kOpEnumKey, open ? open->root : RegRoot::CurrentUser,
                 open ? open->path : std::string(), "", RegType::None, {}, 0, 0};
  std::optional<long> fault;
  if (open != nullptr) fault = FaultFor(kOpEnumKey, open->root, open->path, std::nullopt);
  entry.result = fault ? *fault : handles_.EnumKey(store_, key, index, name);
  // On success the entry records the subkey name found at index; a failure leaves the name empty.
  if (entry.result == win_error::kSuccess) entry.name = name;
  const long rc = entry.result;
  Record(std::move(entry));
  return rc;
}

long FakeRegistry::EnumValue(Key key, std::uint32_t index, std::string& name) {
  std::lock_guard lock(mutex_);
  const registry::Handles::Open* open = handles_.Find(key);
  LoggedOp entry{kOpEnumValue, open ? open->root : RegRoot::CurrentUser,
                 open ? open->path : std::string(), "", RegType::None, {}, 0, 0};
  std::optional<long> fault;
  if (open != nullptr) fault = FaultFor(kOpEnumValue, open->root, open->path, std::nullopt);
  entry.result = fault ? *fault : handles_.EnumValue(store_, key, index, name);
  if (entry.result == win_error::kSuccess) entry.name = name;
  const long rc = entry.result;
  Record(std::move(entry));
  return rc;
}

// Takes a root and path rather than a handle, so the fault check uses the caller's spelling
// directly. Read-only rules are not consulted here.
long FakeRegistry::DeleteKey(RegRoot root, std::string_view path) {
  std::lock_guard lock(mutex_);
  long rc = 0;
  if (auto f = FaultFor(kOpDeleteKey, root, path, std::nullopt)) {
    rc = *f;
  } else {
    rc = handles_.DeleteKey(store_, root, path);
  }
  Record({kOpDeleteKey, root, std::string(path), "", RegType::None, {}, 0, rc});
  return rc;
}

// Rules are appended, and FaultFor fires the first match, so an earlier rule shadows a later one
// for the same call.
void FakeRegistry::AddFault(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FakeRegistry::RefuseWrites(RegRoot root, std::string_view path, long error) {
  // The rule has subtree true, no value name and times -1, so all four writes at or below path
  // fail until ClearFaults.
  AddFault(Fault{kOpWrites, root, std::string(path), true, std::nullopt, error, -1});
}

void FakeRegistry::RefuseValue(RegRoot root, std::string_view path, std::string_view value_name,
                               long error) {
  // Subtree is false, so only values of this exact key are refused, and only by SetValue and
  // DeleteValue; QueryValue still succeeds.
  AddFault(Fault{kOpSetValue | kOpDeleteValue, root, std::string(path), false,
                 std::string(value_name), error, -1});
}

// Kept apart from faults_ because it applies only to opens that would write, and only to keys that
// already exist. It never lapses and is removed only by ClearFaults.
void FakeRegistry::MakeReadOnly(RegRoot root, std::string_view path, long error) {
  std::lock_guard lock(mutex_);
  read_only_.push_back({root, std::string(path), error});
}

// Removes both fault rules and read-only keys; the store and the log are kept.
void FakeRegistry::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  read_only_.clear();
}

std::vector<FakeRegistry::LoggedOp> FakeRegistry::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Keeps write ops that returned kSuccess. A refused or failed write appears in Log() but not here.
std::vector<FakeRegistry::LoggedOp> FakeRegistry::Writes() const {
  std::lock_guard lock(mutex_);
  std::vector<LoggedOp> out;
  for (const LoggedOp& e : log_) {
    if ((e.op & kOpWrites) != 0 && e.result == win_error::kSuccess) out.push_back(e);
  }
  return out;
}

void FakeRegistry::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// Goes to store_ directly, with no handle, no fault check and no log entry; the created key
// pointer is not used.
void FakeRegistry::SeedKey(RegRoot root, std::string_view path) {
  std::lock_guard lock(mutex_);
  registry::Key* key = nullptr;
  store_.Create(root, path, key);
}

void FakeRegistry::Seed(RegRoot root, std::string_view path, std::string_view name, RegValue value) {
  std::lock_guard lock(mutex_);
  registry::Key* key = nullptr;
  // The value is set only when store_.Create returns kSuccess; otherwise it is dropped with no
  // report to the caller.
  if (store_.Create(root, path, key) == win_error::kSuccess) key->SetValue(name, std::move(value));
}

void FakeRegistry::SeedString(RegRoot root, std::string_view path, std::string_view name,
                              std::string_view text, RegType type) {
  Seed(root, path, name, RegValue{type, RegSzBytes(text)});
}

void FakeRegistry::SeedDword(RegRoot root, std::string_view path, std::string_view name,
                             std::uint32_t v) {
  Seed(root, path, name, RegValue{RegType::Dword, RegDwordBytes(v)});
}

registry::ImportResult FakeRegistry::ImportText(std::string_view text) {
  std::lock_guard lock(mutex_);
  // The lock is held for the whole import, so Reg* calls from other threads see none of it or all
  // of it.
  return registry::ImportText(store_, text);
}

registry::ImportResult FakeRegistry::ImportFile(const Bytes& file) {
  std::lock_guard lock(mutex_);
  return registry::ImportFile(store_, file);
}

std::optional<platform::Bytes> FakeRegistry::ExportFile(RegRoot root, std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto text = registry::ExportKey(store_, root, path);
  // A missing key gives no text, hence no bytes; otherwise the UTF-8 export text is encoded for
  // disk by EncodeRegFile.
  if (!text) return std::nullopt;
  return registry::EncodeRegFile(*text);
}

bool FakeRegistry::KeyExists(RegRoot root, std::string_view path) const {
  std::lock_guard lock(mutex_);
  return store_.Find(root, path) != nullptr;
}

std::optional<platform::RegValue> FakeRegistry::GetValue(RegRoot root, std::string_view path,
                                                         std::string_view name) const {
  std::lock_guard lock(mutex_);
  const registry::Key* key = store_.Find(root, path);
  if (key == nullptr) return std::nullopt;
  const RegValue* v = key->FindValue(name);
  if (v == nullptr) return std::nullopt;
  // Returns a copy, so the caller holds no pointer into store_ once the lock is released.
  return *v;
}

std::optional<std::string> FakeRegistry::GetString(RegRoot root, std::string_view path,
                                                   std::string_view name) const {
  // Takes the lock only inside GetValue; decoding works on the copy. One trailing NUL unit is
  // dropped: data for "ab" plus NUL decodes to a, b, NUL and returns "ab". Data stored without a
  // NUL comes back whole.
  const auto v = GetValue(root, path, name);
  if (!v || (v->type != RegType::Sz && v->type != RegType::ExpandSz)) return std::nullopt;
  std::u16string units = platform::BytesToUtf16(v->data);
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  return platform::Utf16ToUtf8(units);
}

std::optional<std::uint32_t> FakeRegistry::GetDword(RegRoot root, std::string_view path,
                                                    std::string_view name) const {
  const auto v = GetValue(root, path, name);
  // Requires exactly 4 bytes; a REG_DWORD of any other length yields nullopt instead of a partial
  // read.
  if (!v || v->type != RegType::Dword || v->data.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(v->data[0]) | (static_cast<std::uint32_t>(v->data[1]) << 8) |
         (static_cast<std::uint32_t>(v->data[2]) << 16) | (static_cast<std::uint32_t>(v->data[3]) << 24);
}

std::optional<std::vector<std::string>> FakeRegistry::GetMultiString(RegRoot root,
                                                                      std::string_view path,
                                                                      std::string_view name) const {
  const auto v = GetValue(root, path, name);
  if (!v || v->type != RegType::MultiSz) return std::nullopt;
  // Splits the UTF-16 units at each NUL. A final string with no NUL is still kept. Example:
  // "a\0b\0\0" gives [a, b], and "a\0\0b\0" gives [a], since strings after the empty one are
  // ignored.
  const std::u16string units = platform::BytesToUtf16(v->data);
  std::vector<std::string> out;
  std::u16string current;
  for (const char16_t u : units) {
    if (u != u'\0') {
      current.push_back(u);
      continue;
    }
    if (current.empty()) break;  // the empty string ends the list
    out.push_back(platform::Utf16ToUtf8(current));
    current.clear();
  }
  if (!current.empty()) out.push_back(platform::Utf16ToUtf8(current));
  return out;
}

std::vector<std::string> FakeRegistry::SubkeyNames(RegRoot root, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // A missing key yields an empty list, the same as a key with no subkeys; names come in the
  // store's own order.
  if (const registry::Key* key = store_.Find(root, path)) {
    for (const auto& sub : key->subkeys()) out.push_back(sub->name());
  }
  return out;
}

std::vector<std::string> FakeRegistry::ValueNames(RegRoot root, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  if (const registry::Key* key = store_.Find(root, path)) {
    for (const auto& v : key->values()) out.push_back(v.name);
  }
  return out;
}

std::optional<std::string> FakeRegistry::ExportText(RegRoot root, std::string_view path) const {
  std::lock_guard lock(mutex_);
  return registry::ExportKey(store_, root, path);
}

std::size_t FakeRegistry::OpenHandleCount() const {
  std::lock_guard lock(mutex_);
  // Reports the handle table's own count; a test can expect zero once the code under test has
  // closed its keys.
  return handles_.open_count();
}

}  // namespace nimbo::fake
