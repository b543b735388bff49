// The registry editor's export file ("Windows Registry Editor Version 5.00"):
// writing a key with its subtree, and importing such a file into a Store.
//
// Text here is UTF-8; EncodeRegFile/DecodeRegFile convert to and from the
// on-disk form (UTF-16LE with a byte order mark, CR LF line ends).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/store.h"

namespace nimbo::registry {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

// "HKEY_LOCAL_MACHINE\SOFTWARE\X" -> root + "SOFTWARE\X". Accepts the short
// forms HKLM, HKCU and HKCR too. nullopt for an unknown root.
struct KeyName {
  RegRoot root;
  std::string path;
};
std::optional<KeyName> ParseKeyName(std::string_view full);
std::string FullKeyName(RegRoot root, std::string_view path);

// The export of one key and its subtree, exactly as the registry editor writes
// it (header, blank line, one block per key, each followed by a blank line),
// with "\r\n" line ends. nullopt when the key does not exist.
std::optional<std::string> ExportKey(const Store& store, RegRoot root, std::string_view path);
// The whole store (every root), for debugging and the persistent store's dump.
std::string ExportAll(const Store& store);

// UTF-8 text -> BOM + UTF-16LE bytes.
Bytes EncodeRegFile(std::string_view text);
// File bytes -> UTF-8 text. Understands UTF-16LE with BOM (the normal form),
// UTF-8 with or without BOM. nullopt for bytes that are no text at all (UTF-16
// with an odd length).
std::optional<std::string> DecodeRegFile(const Bytes& bytes);

struct ImportError {
  std::size_t line = 0;  // 1-based line of the file where the entry starts
  std::string message;
};

struct ImportResult {
  bool header_ok = false;  // false: nothing was applied
  std::size_t keys = 0;    // key blocks applied
  std::size_t values = 0;  // values set or deleted
  std::vector<ImportError> errors;
  bool ok() const { return header_ok && errors.empty(); }
};

// Applies a registry editor file to the store, entry by entry, as the
// registry editor does. A file without the header line changes nothing. After
// the header, every entry that parses is applied and every malformed one is
// reported in `errors` and skipped: a damaged line spoils only itself (or, for
// a malformed key line, the values up to the next key line, which have no
// valid key to go to).
ImportResult ImportText(Store& store, std::string_view text);
// Decodes and imports file bytes.
ImportResult ImportFile(Store& store, const Bytes& bytes);

// The registry editor's command line: "/e FILE KEY" (export KEY with its
// subtree; without KEY the whole registry) or "/s FILE" (silent import).
// Switches are case-insensitive and may start with '-' too.
struct RegeditCommand {
  enum class Mode { Export, Import };
  Mode mode = Mode::Import;
  std::string file;
  std::string key;  // empty: everything (export only)
};
std::optional<RegeditCommand> ParseRegeditArguments(const std::vector<std::string>& args,
                                                    std::string& error);
}  // namespace nimbo::registry
