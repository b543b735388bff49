// The fake's desktop-user rights: per thread, nested, ended on an exception,
// refused as a whole when unavailable, and enforced by the fake file system
// where a standard user may not change anything.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/platform.h"

namespace nimbo::fake {
namespace {

using Access = FakeFileSystem::FileAccess;

class FakeUserRightsTest : public ::testing::Test {
 protected:
  FakePlatform fake;
};

TEST_F(FakeUserRightsTest, RightsBelongToTheThreadAndEndWithTheWork) {
  fake.files.AddDirectory("/Users/user/x");
  EXPECT_TRUE(platform::RunAsDesktopUser([&] {
    EXPECT_EQ(CurrentRights(), kRightsDesktopUser);
    fake.files.WriteFile("/Users/user/x/a", "1");
    // Nested work keeps the rights; work on another thread has the program's.
    EXPECT_TRUE(platform::RunAsDesktopUser([&] { fake.files.WriteFile("/Users/user/x/b", "2"); }));
    EXPECT_EQ(CurrentRights(), kRightsDesktopUser);
    std::thread other([&] { fake.files.WriteFile("/Users/user/x/c", "3"); });
    other.join();
  }));
  fake.files.WriteFile("/Users/user/x/d", "4");
  std::string contents;
  fake.files.ReadFile("/Users/user/x/a", contents);

  const std::vector<Access> expected{{"WriteFile /Users/user/x/a", std::string(kRightsDesktopUser)},
                                     {"WriteFile /Users/user/x/b", std::string(kRightsDesktopUser)},
                                     {"WriteFile /Users/user/x/c", std::string(kRightsProgram)},
                                     {"WriteFile /Users/user/x/d", std::string(kRightsProgram)},
                                     {"ReadFile /Users/user/x/a", std::string(kRightsProgram)}};
  const std::vector<Access> recorded = fake.files.FileAccesses();
  ASSERT_EQ(recorded.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(recorded[i].operation, expected[i].operation);
    EXPECT_EQ(recorded[i].rights, expected[i].rights) << recorded[i].operation;
  }
  EXPECT_EQ(fake.user_rights.Runs(), 2);
}

TEST_F(FakeUserRightsTest, AnExceptionEndsTheRightsAndReachesTheCaller) {
  EXPECT_THROW(platform::RunAsDesktopUser([] { throw std::runtime_error("no desktop"); }), std::runtime_error);
  EXPECT_EQ(CurrentRights(), kRightsProgram);
  EXPECT_TRUE(fake.log.Before("AsDesktopUser begin", "AsDesktopUser end"));
}

TEST_F(FakeUserRightsTest, UnavailableRightsRunNothing) {
  fake.user_rights.SetAvailable(false);
  bool ran = false;
  EXPECT_FALSE(platform::RunAsDesktopUser([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(fake.log.Contains("AsDesktopUser refused"));
  EXPECT_EQ(fake.user_rights.Refusals(), 1);
}

// The user's rights allow changes only where a standard user may make them;
// the program's rights everywhere. A link is judged by where it leads.
TEST_F(FakeUserRightsTest, TheUsersRightsChangeOnlyWhatAStandardUserMay) {
  fake.files.AddFile("/Windows/System32/kernel.dll", "system");
  fake.files.AddDirectoryLink("/Users/user/junction", "/Windows/System32");
  fake.files.AddFile("/Users/user/own.txt", "mine");
  fake.files.PrepareAdminOnlyFolder("/Users/user/admin");  // made by the program, below a user folder

  struct Case {
    const char* name;
    std::function<bool()> change;
    bool allowed;
  };
  FakeFileSystem& files = fake.files;
  const std::vector<Case> cases{
      {"write in the user's folder", [&] { return files.WriteFile("/Users/user/new.txt", "x"); }, true},
      {"delete in the user's folder", [&] { return files.DeleteFile("/Users/user/own.txt"); }, true},
      {"delete through a junction", [&] { return files.DeleteFile("/Users/user/junction/kernel.dll"); }, false},
      {"write through a junction", [&] { return files.WriteFile("/Users/user/junction/kernel.dll", "x"); }, false},
      {"write in the program's folder", [&] { return files.WriteFile("/Program Files/Nimbo/x.txt", "x"); }, false},
      {"folder made admin-only", [&] { return files.WriteFile("/Users/user/admin/x.txt", "x"); }, false},
      {"a tree through a junction", [&] { return files.CreateDirectories("/Users/user/junction/sub"); }, false},
  };
  for (const Case& c : cases) {
    bool result = !c.allowed;
    EXPECT_TRUE(platform::RunAsDesktopUser([&] { result = c.change(); }));
    EXPECT_EQ(result, c.allowed) << c.name;
  }
  EXPECT_EQ(fake.files.Read("/Windows/System32/kernel.dll"), "system");
  EXPECT_FALSE(fake.files.Exists("/Windows/System32/sub"));
  // Reading stays open to the user, and the program may change all of it.
  std::string contents;
  EXPECT_TRUE(platform::RunAsDesktopUser([&] { EXPECT_TRUE(files.ReadFile("/Users/user/junction/kernel.dll", contents)); }));
  EXPECT_TRUE(files.WriteFile("/Users/user/junction/kernel.dll", "patched"));
}

}  // namespace
}  // namespace nimbo::fake
