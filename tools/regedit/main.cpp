// nimbo-regedit: the stand-in for regedit.exe on Linux, over the persistent
// registry of the posix backend (the store named by NIMBO_REGISTRY).
//
//   nimbo-regedit /e FILE KEY   export KEY with its subtree to FILE
//   nimbo-regedit /e FILE       export the whole registry
//   nimbo-regedit /s FILE       import FILE silently
//
// The files are the registry editor's own format (UTF-16LE with BOM). Exit
// status 0 on success; otherwise 1 with a message on standard error.
//
// An export is written beside FILE first and renamed over it when complete,
// so a reader never sees half a file and an interrupted export leaves no
// file that looks like a finished backup. An import is applied as one change
// of the store: other processes see all of it or nothing. Within the file,
// entries that parse are applied and damaged ones are reported and skipped,
// as the registry editor does; the status is then 1.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/posix/posix_registry.h"
#include "platform/registry/reg_file.h"

namespace {

using nimbo::platform::Bytes;
namespace registry = nimbo::registry;

int Fail(const std::string& message) {
  std::fprintf(stderr, "nimbo-regedit: %s\n", message.c_str());
  return 1;
}

// Writes the file aside, flushes it to disk and renames it into place.
bool WriteFileAtomically(const std::filesystem::path& file, const Bytes& bytes, std::string& error) {
  const std::filesystem::path temp = file.string() + ".part-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create " + temp.string() + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  const int write_errno = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    error = "cannot write " + temp.string() + ": " + std::strerror(write_errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    error = "cannot write " + file.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

int Export(nimbo::posix::PosixRegistry& reg, const registry::RegeditCommand& cmd) {
  std::optional<registry::KeyName> key;
  if (!cmd.key.empty()) {
    key = registry::ParseKeyName(cmd.key);
    if (!key) return Fail("unknown root key in " + cmd.key);
  }
  std::optional<std::string> text;
  const long rc = reg.Read([&](const registry::Store& store) {
    text = key ? registry::ExportKey(store, key->root, key->path) : registry::ExportAll(store);
  });
  if (rc != 0) return Fail("cannot read the registry: " + reg.last_error());
  if (!text) return Fail("the key " + cmd.key + " does not exist");
  std::string error;
  if (!WriteFileAtomically(cmd.file, registry::EncodeRegFile(*text), error)) return Fail(error);
  return 0;
}

int Import(nimbo::posix::PosixRegistry& reg, const registry::RegeditCommand& cmd) {
  std::ifstream in(cmd.file, std::ios::binary);
  if (!in) return Fail("cannot open " + cmd.file);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("cannot read " + cmd.file);
  registry::ImportResult result;
  const long rc = reg.Change([&](registry::Store& store) {
    result = registry::ImportFile(store, bytes);
    return result.header_ok;
  });
  if (rc != 0) return Fail("cannot write the registry: " + reg.last_error());
  for (const registry::ImportError& e : result.errors) {
    std::fprintf(stderr, "nimbo-regedit: %s:%zu: %s\n", cmd.file.c_str(), e.line, e.message.c_str());
  }
  if (!result.header_ok) return Fail(cmd.file + " is not a registry file; nothing imported");
  return result.errors.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto cmd = registry::ParseRegeditArguments(args, error);
  if (!cmd) return Fail(error);
  nimbo::posix::PosixRegistry reg;
  return cmd->mode == registry::RegeditCommand::Mode::Export ? Export(reg, *cmd) : Import(reg, *cmd);
}
