// Path names and ZIP member names.
#include <gtest/gtest.h>

#include "common/debug_log.h"
#include "common/payloads.h"

namespace nimbo::common {
namespace {

TEST(FileNameWithoutExt, CutsFolderAndLastExtension) {
  // Both separators count: for C:\x/y\z.txt the cut falls after the last backslash, leaving z.txt,
  // then the last dot goes, giving z. A dot in a folder (a.b) is never taken as an extension, and
  // dir/ yields an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\p\\nimbo.exe", "nimbo"},  {"a.b.exe", "a.b"},          {"C:\\a.b\\setup", "setup"},
      {"/opt/a.b/nimbo", "nimbo"},    {"/opt/nimbo.exe", "nimbo"}, {"noext", "noext"},
      {"dir/", ""},                   {"C:\\x/y\\z.txt", "z"},     {"\xEB\x85\xB8.exe", "\xEB\x85\xB8"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(FileNameWithoutExt(path), expected) << path;
  EXPECT_EQ(FileNameOf("C:\\p\\nimbo.exe"), "nimbo.exe");
}

TEST(IsSafeMemberName, RefusesNamesThatLeaveTheTarget) {
  for (const char* name : {"update_.exe", "eq_data/config/equalizer.txt", "a\\b.txt", "./a", "dir/"}) {
    EXPECT_TRUE(IsSafeMemberName(name)) << name;
  }
  // Refused: the empty name, absolute paths with either separator, any .. component, a drive
  // letter with or without a separator, a colon, and a name that is only the current folder.
  for (const char* name : {"", "/etc/passwd", "\\x", "../x", "a/../../x", "a\\..\\x", "C:\\x", "C:x",
                           "a/b:stream", ".", "./"}) {
    EXPECT_FALSE(IsSafeMemberName(name)) << name;
  }
}

}  // namespace
}  // namespace nimbo::common
