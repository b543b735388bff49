// The self-update on the fake platform: package naming, the checksum check,
// the updater's start and every way the update fails.
#include <gtest/gtest.h>

#include "platform/fake/fake_payloads.h"
#include "server/sha256.h"
#include "server_fixture.h"

namespace nimbo::server::testing {
namespace {

constexpr const char* kVersion = "1.0.2602.913";
constexpr const char* kPackageUrl = "ftp://updates.example:2121/files/nimbo/nimbo.1.0.2602.913.zip";
constexpr const char* kChecksumUrl = "ftp://updates.example:2121/files/nimbo/nimbo.1.0.2602.913.zip.sha256";
constexpr const char* kLocalPackage = "/Program Files/Nimbo/nimbo.1.0.2602.913.zip";
constexpr const char* kPackageBytes = "PK\x03\x04 the new program";

class UpdateTest : public ServerTest {
 protected:
  UpdateTest() {
    fake.payloads.Add("UPDATE_", fake::FakeZipBuilder().File(UpdaterFileName(), "updater program").Build());
  }
  void PublishPackage(const std::string& checksum_text) {
    fake.http.Respond(kPackageUrl, 200, kPackageBytes);
    fake.http.Respond(kChecksumUrl, 200, checksum_text);
  }
  static std::string GoodChecksum() { return Sha256Hex(kPackageBytes) + "  nimbo.1.0.2602.913.zip\n"; }
  std::string Updater() const { return "/Program Files/Nimbo/" + UpdaterFileName(); }
};

TEST_F(UpdateTest, NamesThePackageAfterTheExecutableAndTheVersion) {
  const auto package = MakeUpdatePackage(kVersion);
  ASSERT_TRUE(package.has_value());
  EXPECT_EQ(package->name, "nimbo.1.0.2602.913.zip");
  EXPECT_EQ(package->address, kPackageUrl);
  EXPECT_EQ(package->checksum_address, kChecksumUrl);
  EXPECT_EQ(fake::FakeFileSystem::Normalize(package->local_path), kLocalPackage);

  // A copy started under another name asks for a package of that name.
  fake.shell.SetExecutablePath("/Games/mivex_soundboost.exe");
  EXPECT_EQ(MakeUpdatePackage(kVersion)->name, "mivex_soundboost.1.0.2602.913.zip");

  // An account written into the server address never reaches the address used or logged.
  fake.environment.SetVariable("NIMBO_UPDATE_SERVER_URL", "ftp://someone:pw@updates.example/base");
  EXPECT_EQ(MakeUpdatePackage(kVersion)->address, "ftp://updates.example/base/nimbo/mivex_soundboost.1.0.2602.913.zip");
}

TEST(PackageVersionTest, OnlyVersionTextsNameAPackage) {
  for (const char* good : {"1.0.2602.913", "2", "1.2", "0.0.0.0"}) EXPECT_TRUE(IsPackageVersion(good)) << good;
  for (const char* bad : {"", "1..2", ".1", "1.", "1.2.3.4.5", "1.2a", "../../evil", "1.0/../../x", "1.0 x",
                          "1.0\\..\\x", "-1.0"}) {
    EXPECT_FALSE(IsPackageVersion(bad)) << bad;
  }
}

TEST_F(UpdateTest, AVerifiedPackageStartsTheUpdaterHidden) {
  PublishPackage(GoodChecksum());
  ASSERT_TRUE(Process_Update(kVersion));

  const auto downloads = fake.http.Downloads();
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].url, kPackageUrl);
  EXPECT_EQ(fake::FakeFileSystem::Normalize(downloads[0].file), kLocalPackage);
  EXPECT_EQ(downloads[0].user, "nimbo-updates");
  EXPECT_EQ(downloads[0].password, "s3cr3t-pw");
  EXPECT_EQ(downloads[1].url, kChecksumUrl);

  EXPECT_EQ(fake.files.Read(Updater()), "updater program");
  const auto calls = fake.shell.CallsOf(UpdaterFileName());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, "open");
  EXPECT_EQ(fake::FakeFileSystem::Normalize(calls[0].file), Updater());
  EXPECT_EQ(calls[0].parameters, std::string("-update \"nimbo.exe\" \"") + kLocalPackage + "\" ");
  EXPECT_EQ(calls[0].directory, "/Program Files/Nimbo/");
  EXPECT_EQ(calls[0].show, platform::ShowCommand::Hide);
  // The package and its checksum stay for the updater.
  EXPECT_TRUE(fake.files.IsFile(kLocalPackage));
  EXPECT_TRUE(fake.files.IsFile(std::string(kLocalPackage) + ".sha256"));

  EXPECT_TRUE(fake.debug.Contains(std::string("Update : ") + kPackageUrl + ", " + kLocalPackage));
  for (const auto& line : fake.debug.Lines()) {
    EXPECT_EQ(line.find("s3cr3t-pw"), std::string::npos) << line;
    EXPECT_EQ(line.find("nimbo-updates"), std::string::npos) << line;
  }
  // The two settling waits ran on virtual time.
  EXPECT_GE(fake.loop.Now(), 1000u);
}

struct UpdateFailure {
  const char* name;
  std::function<void(UpdateTest&, fake::FakePlatform&)> arrange;
};

class UpdateFailureRowTest : public UpdateTest, public ::testing::WithParamInterface<UpdateFailure> {};

TEST_P(UpdateFailureRowTest, NoUpdaterRunsAndNothingDownloadedIsLeftUnchecked) {
  GetParam().arrange(*this, fake);
  EXPECT_FALSE(Process_Update(kVersion));
  for (const auto& call : fake.shell.CallsOf(UpdaterFileName())) EXPECT_FALSE(call.started);
  EXPECT_FALSE(fake.files.Exists(kLocalPackage));
  EXPECT_FALSE(fake.files.Exists(std::string(kLocalPackage) + ".sha256"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UpdateFailureRowTest,
    ::testing::Values(
        UpdateFailure{"DownloadRefused", [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Fail(kPackageUrl, platform::HttpError::ConnectFailed, "530 Login incorrect");
                      }},
        UpdateFailure{"PackageMissingOnServer", [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 550, "");
                      }},
        UpdateFailure{"ChecksumMissing", [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kChecksumUrl, 550, "");
                      }},
        UpdateFailure{"ChecksumWrong", [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kChecksumUrl, 200, Sha256Hex("another package") + "\n");
                      }},
        UpdateFailure{"ChecksumDamaged", [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kChecksumUrl, 200, Sha256Hex(kPackageBytes).substr(0, 40));
                      }},
        UpdateFailure{"UpdaterPayloadMissing", [](UpdateTest& t, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kChecksumUrl, 200, Sha256Hex(kPackageBytes));
                        f.payloads.Remove("UPDATE_");
                        (void)t;
                      }},
        UpdateFailure{"UpdaterPayloadDamaged", [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kChecksumUrl, 200, Sha256Hex(kPackageBytes));
                        f.payloads.Add("UPDATE_", fake::FakeZipBuilder().Damaged(UpdaterFileName()).Build());
                      }},
        UpdateFailure{"UpdaterWillNotStart", [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kChecksumUrl, 200, Sha256Hex(kPackageBytes));
                        f.shell.FailProgram(UpdaterFileName());
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, AVersionThatIsNoVersionTextDownloadsNothing) {
  EXPECT_FALSE(Process_Update("../../../etc/cron.d/x"));
  EXPECT_TRUE(fake.http.RequestedUrls().empty());
}

TEST_F(UpdateTest, TheSequenceShowsTheStatusWindowAroundTheUpdate) {
  PublishPackage(GoodChecksum());
  EXPECT_TRUE(Run_Update_Sequence(host, kVersion));
  EXPECT_EQ(host.status.Caption(), "nimbo Status");
  EXPECT_EQ(host.status.Memo_Status(), (std::vector<std::string>{"", "nimbo  업데이트 진행 중 입니다..."}));
  EXPECT_FALSE(host.status.Visible());
  EXPECT_TRUE(fake.log.Before("StatusWindow Show", "ShellExecute open"));
  EXPECT_TRUE(fake.log.Before("ShellExecute open", "StatusWindow Hide"));
}

TEST(Sha256Test, MatchesPublishedDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ChecksumTextTest, ReadsTheDigestWordOnly) {
  const std::string digest(64, 'a');
  EXPECT_EQ(ParseChecksumText(digest), digest);
  EXPECT_EQ(ParseChecksumText("  " + std::string(64, 'A') + "  file.zip\n"), digest);
  EXPECT_EQ(ParseChecksumText(digest + "b"), "");
  EXPECT_EQ(ParseChecksumText(digest.substr(1)), "");
  EXPECT_EQ(ParseChecksumText(digest + "x file"), "");
  EXPECT_EQ(ParseChecksumText(""), "");
}

}  // namespace
}  // namespace nimbo::server::testing
