/*
 * Keeps an in-memory tree of files, folders and directory links in a map keyed by the lower-cased
 * normalized path, each node also holding its path in the case it was created with. Each public
 * call takes mutex_, turns its argument into a rooted, forward-slash UTF-8 path and resolves links
 * with ResolveText before looking up nodes. The program-facing operations check fault prefixes and
 * desktop-user rights through Faulted, log the attempt and change nodes only on success; the test
 * drivers build the tree without those checks. The admin-only folder checks release the lock
 * between their two steps to run a hook set by SetBetweenCheckSteps.
 */
#include "platform/fake/fake_filesystem.h"

#include <algorithm>

#include "platform/fake/fake_util.h"
#include "platform/path_utf8.h"
#include "platform/text.h"

namespace nimbo::fake {

namespace {

// Expects a normalized path beginning with "/" and skips empty components. Example: "/a/b" gives
// {"a", "b"}, "/" gives nothing.
std::vector<std::string> SplitComponents(const std::string& normalized) {
  std::vector<std::string> parts;
  std::size_t pos = 1;  // skip the leading "/"
  while (pos < normalized.size()) {
    const std::size_t slash = normalized.find('/', pos);
    const std::size_t end = slash == std::string::npos ? normalized.size() : slash;
    if (end > pos) parts.push_back(normalized.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

// True for the key itself and for anything below it; the slash test keeps "/ab" from counting as
// under "/a". The root holds everything.
bool IsUnder(const std::string& key, const std::string& prefix_key) {
  if (key == prefix_key) return true;
  if (prefix_key == "/") return true;
  return key.size() > prefix_key.size() && key.compare(0, prefix_key.size(), prefix_key) == 0 &&
         key[prefix_key.size()] == '/';
}

}  // namespace

// The root node always exists under the key "/"; DeleteTree on the root makes it again.
FakeFileSystem::FakeFileSystem(OperationLog& log) : log_(log) {
  Node root;
  root.kind = Kind::Directory;
  root.path = "/";
  nodes_.emplace("/", root);
}

// Example: "a\\b\\..\\c\\" becomes "/a/b/../c/", then "/a/c/" after lexical normalization, then
// "/a/c" once the trailing slash is stripped.
std::string FakeFileSystem::Normalize(const PathArg& path) {
  // UTF-8 both ways: a Korean name is the same text on every system.
  std::string text = GenericUtf8(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');
  std::string out = GenericUtf8(platform::PathFromUtf8(text).lexically_normal());
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty()) out = "/";
  return out;
}

// Only ASCII letters are folded, so "/A/b" and "/a/B" are the same node while non-ASCII names keep
// their case.
std::string FakeFileSystem::KeyOf(const std::string& normalized) { return platform::AsciiLower(normalized); }

// "/a" and "/" both give "/"; "/a/b" gives "/a".
std::string FakeFileSystem::ParentOf(const std::string& normalized) {
  const std::size_t slash = normalized.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return normalized.substr(0, slash);
}

std::string FakeFileSystem::LeafOf(const std::string& normalized) {
  const std::size_t slash = normalized.rfind('/');
  return slash == std::string::npos ? normalized : normalized.substr(slash + 1);
}

const FakeFileSystem::Node* FakeFileSystem::Find(const std::string& normalized) const {
  const auto it = nodes_.find(KeyOf(normalized));
  return it == nodes_.end() ? nullptr : &it->second;
}

FakeFileSystem::Node* FakeFileSystem::Find(const std::string& normalized) {
  const auto it = nodes_.find(KeyOf(normalized));
  return it == nodes_.end() ? nullptr : &it->second;
}

// Walks the components from the root, replacing each link it meets by its fully resolved target
// and appending the rest to it; the last component is followed only when follow_last is set.
// Example: link /l to /real gives "/real/f" for "/l/f". Beyond depth 16 the path is returned
// unresolved.
std::string FakeFileSystem::ResolveText(const std::string& normalized, bool follow_last, int depth) const {
  if (depth > 16) return normalized;  // a link loop: give up following
  const auto parts = SplitComponents(normalized);
  std::string current = "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    current = current == "/" ? "/" + parts[i] : current + "/" + parts[i];
    const Node* node = Find(current);
    if (node == nullptr) {
      // Keep the rest as given; nothing further can be a link.
      for (std::size_t j = i + 1; j < parts.size(); ++j) current += "/" + parts[j];
      return current;
    }
    // Use the stored case so that display paths stay stable.
    current = node->path;
    const bool last = i + 1 == parts.size();
    if (node->kind == Kind::Link && (!last || follow_last)) {
      current = ResolveText(node->target, true, depth + 1);
    }
  }
  return current;
}

std::string FakeFileSystem::Resolve(const std::filesystem::path& path, bool follow_last) const {
  return ResolveText(Normalize(path), follow_last, 0);
}

bool FakeFileSystem::IsDirNode(const std::string& normalized) const {
  const Node* node = Find(ResolveText(normalized, true, 0));
  return node != nullptr && node->kind == Kind::Directory;
}

// Walks from the path up to the root; the first node that is an admin folder or has a
// user_writable mark decides, and with no mark all the way up access is denied.
bool FakeFileSystem::DeniedToDesktopUser(const std::string& normalized) const {
  if (!RunningAsDesktopUser()) return false;
  // The deepest mark decides, as in IsAdminOnlyFolder.
  std::string current = normalized;
  while (true) {
    if (const Node* node = Find(current)) {
      if (node->admin_folder) return true;
      if (node->user_writable) return !*node->user_writable;
    }
    if (current == "/") return true;
    current = ParentOf(current);
  }
}

bool FakeFileSystem::Faulted(const std::string& normalized, std::uint32_t what) const {
  // Reads are never refused for desktop-user rights, only by read faults; any other bit checks
  // rights too. Faults match by prefix, so a fault on "/a" covers "/a/b".
  if ((what & ~static_cast<std::uint32_t>(kFsFaultRead)) != 0 && DeniedToDesktopUser(normalized)) return true;
  const std::string key = KeyOf(normalized);
  for (const auto& [prefix, bits] : faults_) {
    if ((bits & what) != 0 && IsUnder(key, prefix)) return true;
  }
  return false;
}

// Makes each folder above the last component, following links so that a parent inside a linked
// folder is made in the target; the last component itself is not made.
void FakeFileSystem::MakeParents(const std::string& normalized) {
  const auto parts = SplitComponents(normalized);
  std::string current = "/";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    current = current == "/" ? "/" + parts[i] : current + "/" + parts[i];
    current = ResolveText(current, true, 0);
    if (Find(current) == nullptr) {
      Node dir;
      dir.kind = Kind::Directory;
      dir.path = current;
      nodes_.emplace(KeyOf(current), dir);
    }
  }
}

bool FakeFileSystem::FileExists(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  const Node* node = Find(Resolve(path, true));
  return node != nullptr && node->kind == Kind::File;
}

bool FakeFileSystem::DirectoryExists(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  // GetFileAttributesW reports a directory link as a directory, even dangling.
  const Node* node = Find(Resolve(path, false));
  if (node != nullptr && node->kind == Kind::Link) return true;
  return node != nullptr && node->kind == Kind::Directory;
}

bool FakeFileSystem::ReadFile(const std::filesystem::path& path, std::string& contents) {
  const std::lock_guard lock(mutex_);
  const std::string resolved = Resolve(path, true);
  const Node* node = Find(resolved);
  // Each read is recorded with the current rights, failed ones included.
  const bool ok = node != nullptr && node->kind == Kind::File && !Faulted(resolved, kFsFaultRead);
  accesses_.push_back({"ReadFile " + resolved + (ok ? "" : " FAILED"), std::string(CurrentRights())});
  if (!ok) return false;
  contents = node->data;
  return true;
}

bool FakeFileSystem::WriteLocked(const std::filesystem::path& path, const std::string& contents,
                                 const char* op) {
  const std::string resolved = Resolve(path, true);
  Node* node = Find(resolved);
  // The parent must already be a folder (no parents are made), and a folder or link at the path
  // refuses the write; an existing file is overwritten.
  const bool ok = (node == nullptr || node->kind == Kind::File) && IsDirNode(ParentOf(resolved)) &&
                  !Faulted(resolved, kFsFaultWrite);
  Log(std::string(op) + " " + resolved + (ok ? "" : " FAILED"));
  if (!ok) return false;
  if (node == nullptr) {
    Node file;
    file.kind = Kind::File;
    file.path = resolved;  // existing components already carry their stored case
    node = &nodes_.emplace(KeyOf(resolved), file).first->second;
  }
  node->data = contents;
  // Counts successful writes per node, as reported by WriteCount.
  ++node->writes;
  return true;
}

bool FakeFileSystem::WriteFile(const std::filesystem::path& path, const std::string& contents) {
  const std::lock_guard lock(mutex_);
  return WriteLocked(path, contents, "WriteFile");
}

// Does the same as WriteFile here and is logged as "ReplaceFile".
bool FakeFileSystem::ReplaceFileAtomically(const std::filesystem::path& path, const std::string& contents) {
  const std::lock_guard lock(mutex_);
  return WriteLocked(path, contents, "ReplaceFile");
}

bool FakeFileSystem::DeleteFile(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  const std::string resolved = Resolve(path, true);
  const Node* node = Find(resolved);
  const bool ok = node != nullptr && node->kind == Kind::File && !Faulted(resolved, kFsFaultDelete);
  Log("DeleteFile " + resolved + (ok ? "" : " FAILED"));
  // Only files are deleted; a folder or link fails.
  if (ok) nodes_.erase(KeyOf(resolved));
  return ok;
}

bool FakeFileSystem::CreateDirectories(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  const std::string target = Normalize(path);
  const auto parts = SplitComponents(target);
  std::string current = "/";
  bool ok = true;
  for (const auto& part : parts) {
    current = current == "/" ? "/" + part : current + "/" + part;
    // Links are resolved at each step, so folders made inside a linked folder go to its target. An
    // existing non-folder stops with failure, and folders made before that stay.
    current = ResolveText(current, true, 0);
    const Node* node = Find(current);
    if (node != nullptr) {
      if (node->kind != Kind::Directory) {
        ok = false;
        break;
      }
      continue;
    }
    // Only components that must be made check for create faults; existing ones pass.
    if (Faulted(current, kFsFaultCreate)) {
      ok = false;
      break;
    }
    Node dir;
    dir.kind = Kind::Directory;
    dir.path = current;
    nodes_.emplace(KeyOf(current), dir);
  }
  Log("CreateDirectories " + target + (ok ? "" : " FAILED"));
  return ok;
}

platform::Error FakeFileSystem::DeleteTree(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  // The last link is not followed, so deleting a link removes the link and leaves its target's
  // content.
  const std::string resolved = Resolve(path, false);
  const Node* top = Find(resolved);
  platform::Error result = platform::Error::kOk;
  if (top == nullptr) {
    result = platform::Error::kNotFound;
  } else {
    const std::string top_key = KeyOf(resolved);
    // Everything at or below the path; links inside are removed as links.
    std::vector<std::string> keys;
    for (const auto& [key, node] : nodes_) {
      if (key != "/" && IsUnder(key, top_key)) keys.push_back(key);
    }
    // Deepest first, so that a folder goes after its content.
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    });
    std::vector<std::string> kept;
    for (const auto& key : keys) {
      // A folder with a kept child is kept too and the result becomes kAccessDenied, while other
      // entries are still removed. Example: /a holding a faulted /a/x and /a/y: /a/y goes, /a/x
      // and /a stay.
      const bool keeps_child = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
        return IsUnder(k, key);
      });
      if (keeps_child || Faulted(nodes_.at(key).path, kFsFaultDelete)) {
        kept.push_back(key);
        result = platform::Error::kAccessDenied;
        continue;
      }
      nodes_.erase(key);
    }
    if (top_key == "/") {
      Node root;
      root.kind = Kind::Directory;
      root.path = "/";
      nodes_.emplace("/", root);
    }
  }
  Log("DeleteTree " + resolved + " -> " + std::string(platform::ErrorName(result)));
  return result;
}

bool FakeFileSystem::MoveFile(const std::filesystem::path& from, const std::filesystem::path& to,
                              bool replace) {
  const std::lock_guard lock(mutex_);
  const std::string src = Resolve(from, false);
  const std::string dst = Resolve(to, false);
  const Node* src_node = Find(src);
  const Node* dst_node = Find(dst);
  // Refuses a missing source, the root, a destination whose parent is not a folder, a delete fault
  // on the source, a write fault on the destination, and a move onto or into the source itself.
  bool ok = src_node != nullptr && src != "/" && IsDirNode(ParentOf(dst)) &&
            !Faulted(src, kFsFaultDelete) && !Faulted(dst, kFsFaultWrite) &&
            !IsUnder(KeyOf(dst), KeyOf(src));
  // An existing destination is accepted only when replace is set and both nodes are files.
  if (ok && dst_node != nullptr && KeyOf(dst) != KeyOf(src)) {
    ok = replace && dst_node->kind == Kind::File && src_node->kind == Kind::File;
  }
  Log("MoveFile " + src + " -> " + dst + (ok ? "" : " FAILED"));
  if (!ok) return false;
  MoveLocked(src, dst);
  return true;
}

// Re-keys every node at or below src by putting dst in place of the src prefix, e.g. "/a/x"
// becomes "/b/x" for "/a" to "/b". Nodes are collected first and inserted after, so the erase loop
// never meets the new keys; a node already at a new key is overwritten.
void FakeFileSystem::MoveLocked(const std::string& src, const std::string& dst) {
  const std::string src_key = KeyOf(src);
  std::vector<std::pair<std::string, Node>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (IsUnder(it->first, src_key)) {
      Node node = it->second;
      // The stored path matches src apart from ASCII case, and folding keeps lengths equal, so the
      // cut falls in the same place.
      node.path = dst + node.path.substr(src.size());
      moved.emplace_back(KeyOf(node.path), std::move(node));
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, node] : moved) nodes_[key] = std::move(node);
}

std::vector<FakeFileSystem::FileAccess> FakeFileSystem::FileAccesses() const {
  const std::lock_guard lock(mutex_);
  return accesses_;
}

void FakeFileSystem::ClearFileAccesses() {
  const std::lock_guard lock(mutex_);
  accesses_.clear();
}

std::function<void()> FakeFileSystem::TakeBetweenCheckSteps() {
  const std::lock_guard lock(mutex_);
  // The hook runs once: taking it clears it, so later checks run without it.
  std::function<void()> hook = std::move(between_check_steps_);
  between_check_steps_ = nullptr;
  return hook;
}

void FakeFileSystem::SetBetweenCheckSteps(std::function<void()> hook) {
  const std::lock_guard lock(mutex_);
  between_check_steps_ = std::move(hook);
}

// Records the folder's node and id, runs the hook with the lock released, then requires the same
// node with that id to be there still. It returns nothing when the nearest mark up the tree is a
// user-writable one.
std::optional<std::filesystem::path> FakeFileSystem::ResolveAdminOnlyFolder(const std::filesystem::path& folder) {
  // The open: links above the folder followed, the folder itself not.
  std::string opened_path;
  std::uint64_t opened = 0;
  {
    const std::lock_guard lock(mutex_);
    opened_path = Resolve(folder, false);
    const Node* node = Find(opened_path);
    if (node == nullptr || node->kind != Kind::Directory) return std::nullopt;
    opened = node->id;
  }
  if (const auto hook = TakeBetweenCheckSteps()) hook();
  const std::lock_guard lock(mutex_);
  const Node* node = Find(opened_path);
  if (node == nullptr || node->id != opened) return std::nullopt;
  // The same walk as DeniedToDesktopUser, except that reaching the root with no mark accepts the
  // folder.
  for (std::string current = opened_path;; current = ParentOf(current)) {
    if (const Node* at = Find(current)) {
      if (at->admin_folder) break;
      if (at->user_writable) {
        if (*at->user_writable) return std::nullopt;
        break;
      }
    }
    if (current == "/") break;
  }
  return platform::PathFromUtf8(opened_path);
}

// An admin folder found both before and after the hook with the same id is kept as is; otherwise
// whatever is at the path is moved aside to a ".untrusted" name and a fresh admin folder is made.
bool FakeFileSystem::PrepareAdminOnlyFolder(const std::filesystem::path& folder) {
  std::uint64_t opened = 0;
  bool ours = false;
  {
    const std::lock_guard lock(mutex_);
    const Node* existing = Find(Resolve(folder, false));
    if (existing != nullptr) {
      opened = existing->id;
      ours = existing->kind == Kind::Directory && existing->admin_folder;
    }
  }
  // The hook runs only when a node with a nonzero id was found at the path.
  if (opened != 0) {
    if (const auto hook = TakeBetweenCheckSteps()) hook();
  }
  const std::lock_guard lock(mutex_);
  const std::string path = Resolve(folder, false);
  std::string line = "PrepareAdminOnlyFolder " + path;
  const Node* existing = Find(path);
  if (ours && existing != nullptr && existing->id == opened) {
    Log(line);
    return true;
  }
  // Something to set aside that cannot be moved (held open) refuses too:
  // nothing from it is used, and no folder of ours is had this run.
  const bool refused = Faulted(path, kFsFaultCreate) || !IsDirNode(ParentOf(path)) || path == "/" ||
                       (existing != nullptr && Faulted(path, kFsFaultDelete));
  if (existing != nullptr && !refused) {
    std::string aside = path + ".untrusted";
    // Example: when "/p.untrusted" is taken, "/p.untrusted2" is tried, then 3, and so on.
    for (int n = 2; Find(aside) != nullptr; ++n) aside = path + ".untrusted" + std::to_string(n);
    MoveLocked(path, aside);
    line += " moved aside " + aside;
  }
  if (refused) {
    Log(line + " FAILED");
    return false;
  }
  Node dir;
  dir.kind = Kind::Directory;
  dir.path = path;
  dir.admin_folder = true;
  // Replaces any node at the key with a new, empty admin folder.
  nodes_[KeyOf(path)] = dir;
  Log(line);
  return true;
}

bool FakeFileSystem::PreparePrivateFolder(const std::filesystem::path& folder) {
  // PrepareAdminOnlyFolder takes the lock itself, so it must run before the lock is taken here.
  const bool prepared = PrepareAdminOnlyFolder(folder);
  const std::lock_guard lock(mutex_);
  const std::string path = Resolve(folder, false);
  Node* node = prepared ? Find(path) : nullptr;
  if (node == nullptr || node->kind != Kind::Directory) {
    Log("PreparePrivateFolder " + path + " FAILED");
    return false;
  }
  node->private_folder = true;
  Log("PreparePrivateFolder " + path);
  return true;
}

bool FakeFileSystem::IsOnFixedDisk(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  const std::string key = KeyOf(Normalize(path));
  // Fixed unless the path lies at or under a path given to SetNotFixedDisk; links are not resolved
  // here.
  return std::none_of(not_fixed_.begin(), not_fixed_.end(), [&](const std::string& k) { return IsUnder(key, k); });
}

void FakeFileSystem::SetUserWritable(const PathArg& folder, bool writable) {
  // The folder is made first; the mark then takes the place of an admin mark.
  AddDirectory(folder);
  const std::lock_guard lock(mutex_);
  Node* node = Find(Resolve(platform::PathFromUtf8(Normalize(folder)), true));
  if (node != nullptr) {
    node->user_writable = writable;
    node->admin_folder = false;
  }
}

void FakeFileSystem::SetNotFixedDisk(const PathArg& path) {
  const std::lock_guard lock(mutex_);
  not_fixed_.push_back(KeyOf(Normalize(path)));
}

std::vector<platform::DirEntry> FakeFileSystem::ListDirectory(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  std::vector<platform::DirEntry> out;
  const std::string resolved = Resolve(path, true);
  const Node* dir = Find(resolved);
  if (dir == nullptr || dir->kind != Kind::Directory) return out;
  const std::string key = KeyOf(resolved);
  for (const auto& [k, node] : nodes_) {
    // Children are found by a full scan, comparing each node's parent key with the folder's key.
    if (k == "/" || KeyOf(ParentOf(node.path)) != key) continue;
    // A link counts as a folder, even one whose target is gone, as the
    // system reports a directory link.
    out.push_back(platform::DirEntry{LeafOf(node.path), node.kind != Kind::File, node.kind == Kind::Link});
  }
  return out;  // map order: by lower-cased path, as NTFS lists by folded name
}

bool FakeFileSystem::CreateDirectoryLink(const std::filesystem::path& link,
                                         const std::filesystem::path& target) {
  const std::lock_guard lock(mutex_);
  const std::string resolved = Resolve(link, false);
  const std::string target_text = Normalize(target);
  const bool ok = Find(resolved) == nullptr && IsDirNode(ParentOf(resolved)) &&
                  !Faulted(resolved, kFsFaultCreate | kFsFaultWrite);
  Log("CreateDirectoryLink " + resolved + " -> " + target_text + (ok ? "" : " FAILED"));
  if (!ok) return false;
  Node node;
  node.kind = Kind::Link;
  node.path = resolved;
  node.target = target_text;
  nodes_.emplace(KeyOf(resolved), node);
  return true;
}

bool FakeFileSystem::RemoveDirectoryLink(const std::filesystem::path& link) {
  const std::lock_guard lock(mutex_);
  const std::string resolved = Resolve(link, false);
  const Node* node = Find(resolved);
  const bool ok = node != nullptr && node->kind == Kind::Link && !Faulted(resolved, kFsFaultDelete);
  Log("RemoveDirectoryLink " + resolved + (ok ? "" : " FAILED"));
  if (ok) nodes_.erase(KeyOf(resolved));
  return ok;
}

bool FakeFileSystem::GetFileVersion(const std::filesystem::path& path, std::uint16_t (&words)[4]) {
  const std::lock_guard lock(mutex_);
  const Node* node = Find(Resolve(path, true));
  if (node == nullptr || node->kind != Kind::File || !node->version) return false;
  for (std::size_t i = 0; i < 4; ++i) words[i] = (*node->version)[i];
  return true;
}

void FakeFileSystem::AddFile(const PathArg& path, const std::string& contents) {
  const std::lock_guard lock(mutex_);
  const std::string normalized = Normalize(path);
  MakeParents(normalized);
  const std::string resolved = ResolveText(normalized, true, 0);
  Node& node = nodes_[KeyOf(resolved)];
  // operator[] adds an empty node when the key is absent; an empty path shows the node is new.
  if (node.path.empty()) node.path = resolved;
  node.kind = Kind::File;
  node.data = contents;
}

void FakeFileSystem::AddDirectory(const PathArg& path) {
  const std::lock_guard lock(mutex_);
  const std::string normalized = Normalize(path);
  // A dummy last component makes MakeParents create the folder and all its parents without
  // creating the dummy.
  MakeParents(normalized + "/x");
}

void FakeFileSystem::AddDirectoryLink(const PathArg& link, const PathArg& target) {
  const std::lock_guard lock(mutex_);
  const std::string normalized = Normalize(link);
  MakeParents(normalized);
  // The link's own last component is not followed, so an existing link at the path is replaced.
  const std::string resolved = ResolveText(normalized, false, 0);
  Node node;
  node.kind = Kind::Link;
  node.path = resolved;
  node.target = Normalize(target);
  nodes_[KeyOf(resolved)] = node;
}

void FakeFileSystem::SetFileVersion(const PathArg& path, Version version) {
  const std::lock_guard lock(mutex_);
  const std::string normalized = Normalize(path);
  MakeParents(normalized);
  const std::string resolved = ResolveText(normalized, true, 0);
  Node& node = nodes_[KeyOf(resolved)];
  // On a missing path this creates an empty file that carries the version.
  if (node.path.empty()) {
    node.path = resolved;
    node.kind = Kind::File;
  }
  node.version = version;
}

void FakeFileSystem::ClearFileVersion(const PathArg& path) {
  const std::lock_guard lock(mutex_);
  if (Node* node = Find(Resolve(path, true))) node->version.reset();
}

void FakeFileSystem::Remove(const PathArg& path) {
  const std::lock_guard lock(mutex_);
  // Erases the node and everything under it, with no fault check and no log entry; the root is
  // never removed.
  const std::string key = KeyOf(Resolve(path, false));
  if (key == "/") return;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    it = IsUnder(it->first, key) ? nodes_.erase(it) : std::next(it);
  }
}

void FakeFileSystem::AddFault(const PathArg& path, std::uint32_t what) {
  const std::lock_guard lock(mutex_);
  // Faults are stored as lower-cased keys with their bit masks, and several may cover one path.
  faults_.emplace_back(KeyOf(Normalize(path)), what);
}

void FakeFileSystem::ClearFaults() {
  const std::lock_guard lock(mutex_);
  faults_.clear();
}

bool FakeFileSystem::Exists(const PathArg& path) const {
  const std::lock_guard lock(mutex_);
  // The last link is not followed, so a dangling link still exists.
  return Find(Resolve(path, false)) != nullptr;
}

bool FakeFileSystem::IsFile(const PathArg& path) const {
  const std::lock_guard lock(mutex_);
  const Node* node = Find(Resolve(path, true));
  return node != nullptr && node->kind == Kind::File;
}

bool FakeFileSystem::IsDirectory(const PathArg& path) const {
  const std::lock_guard lock(mutex_);
  const Node* node = Find(Resolve(path, true));
  return node != nullptr && node->kind == Kind::Directory;
}

bool FakeFileSystem::IsPrivate(const PathArg& path) const {
  const std::lock_guard lock(mutex_);
  const Node* node = Find(Resolve(path, true));
  return node != nullptr && node->kind == Kind::Directory && node->private_folder;
}

bool FakeFileSystem::IsLink(const PathArg& path) const {
  const std::lock_guard lock(mutex_);
  const Node* node = Find(Resolve(path, false));
  return node != nullptr && node->kind == Kind::Link;
}

std::optional<std::filesystem::path> FakeFileSystem::LinkTarget(const PathArg& link) const {
  const std::lock_guard lock(mutex_);
  const Node* node = Find(Resolve(link, false));
  if (node == nullptr || node->kind != Kind::Link) return std::nullopt;
  return platform::PathFromUtf8(node->target);
}

std::optional<std::string> FakeFileSystem::Read(const PathArg& path) const {
  const std::lock_guard lock(mutex_);
  const Node* node = Find(Resolve(path, true));
  if (node == nullptr || node->kind != Kind::File) return std::nullopt;
  return node->data;
}

std::optional<FakeFileSystem::Version> FakeFileSystem::FileVersion(const PathArg& path) const {
  const std::lock_guard lock(mutex_);
  const Node* node = Find(Resolve(path, true));
  if (node == nullptr || node->kind != Kind::File) return std::nullopt;
  return node->version;
}

std::vector<std::string> FakeFileSystem::AllPaths() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, node] : nodes_) {
    if (key != "/") out.push_back(node.path);
  }
  return out;
}

std::vector<std::string> FakeFileSystem::PathsUnder(const PathArg& folder) const {
  const std::lock_guard lock(mutex_);
  // The folder itself is left out; results come in key order.
  const std::string key = KeyOf(Resolve(folder, true));
  std::vector<std::string> out;
  for (const auto& [k, node] : nodes_) {
    if (k != key && IsUnder(k, key)) out.push_back(node.path);
  }
  return out;
}

int FakeFileSystem::WriteCount(const PathArg& path) const {
  const std::lock_guard lock(mutex_);
  const Node* node = Find(Resolve(path, true));
  // A missing path gives 0.
  return node == nullptr ? 0 : node->writes;
}

}  // namespace nimbo::fake
