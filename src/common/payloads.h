// The ZIP extraction of the payloads carried inside the executable and of
// the updater archive. Errors are reported in the result or the debug log,
// never thrown. Texts are UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::common {

// ---- Embedded payloads ----

// Whether a ZIP member name stays inside the folder it is extracted to: not
// empty, not absolute (no leading separator, no drive), no ".." part and no
// ":" in any part. "\" counts as a separator like "/".
bool IsSafeMemberName(std::string_view name);

// What stopped an extraction.
enum class ZipExtractError {
  None,
  NotAnArchive,   // the bytes are no readable ZIP archive
  UnsafeMember,   // a member name would leave the target folder; it is never written
  DamagedMember,  // a member's data is damaged, encrypted or packed with another method
  Unwritable,     // a folder could not be made or a file not written
};

struct ZipExtraction {
  ZipExtractError error = ZipExtractError::None;
  std::string message;             // what went wrong, naming the member or the path
  std::vector<std::string> files;  // the files written, "/"-separated below target, in archive order
  bool ok() const { return error == ZipExtractError::None; }
};

// The one ZIP extraction of the program, the payloads' and the updater's:
// unpacks the archive held in `bytes` (read by the platform's ZIP reader)
// into `target`, member by member in archive order, through the platform's
// files. Folders named by members (or their paths) are made; a file member
// is read and checked before anything is done to its target: an existing
// file is deleted and written anew (replace_existing), or kept and the member
// skipped. A member stored with Unix permission bits gets them where the
// file system has such bits. The first failure stops the extraction: earlier
// members stay, the failing member's file is never left behind half-written,
// and the result names what went wrong. Paths are joined in the separator
// style of `target` ("C:\app\" + "sub/a.txt" -> "C:\app\sub\a.txt").
ZipExtraction ExtractZipArchive(std::string bytes, const std::filesystem::path& target, bool replace_existing);

// Unpacks the payload archive `name` into `target` (ExtractZipArchive), in
// archive order, creating the folders named in member paths. replace_existing: an existing file is
// deleted and written anew; otherwise it is kept and the member skipped. The
// first error stops the extraction (earlier members stay) and is logged
// (disabled) as "<operation_name> : <message>"; a member whose name would
// leave the target folder is refused with an emitted debug line and stops it
// too. True when every member was handled.
bool ExtractPayloadArchive(std::string_view name, const std::filesystem::path& target,
                           bool replace_existing, std::string_view operation_name);

// Unpacks the updater archive "UPDATE_" into CodeFolder(), replacing existing
// files. True when it was unpacked whole.
bool UnpackUpdater();

}  // namespace nimbo::common
