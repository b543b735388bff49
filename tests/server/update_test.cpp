// The self-update on the fake platform: package naming, the signature check,
// the updater's start and every way the update fails.
#include <gtest/gtest.h>

#include "platform/fake/fake_payloads.h"
#include "platform/path_utf8.h"
#include "common/crypto.h"
#include "server/update_key.h"
#include "server/update_signature.h"
#include "server_fixture.h"

namespace nimbo::server::testing {
namespace {

// Drives the self-update on the fake platform, where HTTP, files, the shell, the registry and the
// environment are scripted and recorded. UpdateTest adds an updater payload and sets the update
// key to a publisher key made once per run; PublishPackage scripts the package and its signature
// at the two addresses MakeUpdatePackage derives. The success test follows StartUpdate through
// both downloads, the signature check and the unpacking to a hidden start of the updater. Each
// failure row breaks one step, then all share one check that the program folder is unchanged,
// nothing downloaded remains and no updater started. Further tests cover version texts, the
// newer-version rule, the status window and where the update key comes from.
constexpr const char* kVersion = "1.0.2602.913";
// The update server address, then a folder named after the program, then the package name; the
// signature is the same address with .sig added.
constexpr const char* kPackageUrl = "ftp://updates.example:2121/files/nimbo/nimbo.1.0.2602.913.zip";
constexpr const char* kSignatureUrl = "ftp://updates.example:2121/files/nimbo/nimbo.1.0.2602.913.zip.sig";
// Downloaded into the administrators-only code folder, never beside the program.
constexpr const char* kLocalPackage = "/ProgramData/Nimbo/nimbo.1.0.2602.913.zip";
// Signatures are made over the SHA-256 of these bytes, so one added byte, as in a row below,
// breaks the match.
constexpr const char* kPackageBytes = "PK\x03\x04 the new program";
// One message covers a changed package, another key, and another name or version, so the log does
// not say which; five rows expect it.
constexpr const char* kSignatureMismatch =
    "Process_Update : the signature of nimbo.1.0.2602.913.zip does not match (changed package, signed for another "
    "name or version, or another key)";

// The publisher's key pair and another one, made once for the whole run.
const crypto::KeyPair& PublisherKey() {
  // Function-local statics make each pair once, on first use, and keep it for every later test in
  // the run.
  static const crypto::KeyPair pair = *crypto::GenerateEd25519KeyPair();
  return pair;
}
const crypto::KeyPair& OtherKey() {
  static const crypto::KeyPair pair = *crypto::GenerateEd25519KeyPair();
  return pair;
}
// The publisher's signature file for `bytes` published as `name`.
std::string SignatureText(const crypto::KeyPair& key, std::string_view bytes,
                          std::string_view name = "nimbo.1.0.2602.913.zip") {
  // The signed message joins the package name with the file's SHA-256, so the same bytes published
  // under another name fail the check; the file holds Base64 text and a newline.
  return crypto::Base64(*update_signature::Sign(key.secret_key, name, crypto::Sha256(bytes))) + "\n";
}

class UpdateTest : public ServerTest {
 public:  // the failure rows arrange through these
  UpdateTest() {
    // The updater is unpacked from the payload UPDATE_, a zip holding one file under
    // UpdaterFileName(); rows remove or damage it to make unpacking fail.
    fake.payloads.Add("UPDATE_", fake::FakeZipBuilder().File(UpdaterFileName(), "updater program").Build());
    // Set explicitly so verification uses PublisherKey and not the built-in key.
    fake.environment.SetVariable("NIMBO_UPDATE_PUBLIC_KEY", crypto::Base64(PublisherKey().public_key));
  }
  void PublishPackage(const std::string& signature_text) {
    fake.http.Respond(kPackageUrl, 200, kPackageBytes);
    fake.http.Respond(kSignatureUrl, 200, signature_text);
  }
  // Static, so a row's lambda can call it as UpdateTest::GoodSignature().
  static std::string GoodSignature() { return SignatureText(PublisherKey(), kPackageBytes); }
  // The updater is unpacked into the administrators-only code folder.
  std::string Updater() const { return "/ProgramData/Nimbo/" + UpdaterFileName(); }
};

TEST_F(UpdateTest, NamesThePackageAfterTheExecutableAndTheVersion) {
  const auto package = MakeUpdatePackage(kVersion);
  ASSERT_TRUE(package.has_value());
  // The name is the executable's base name without its extension, a dot, the version and .zip.
  EXPECT_EQ(package->name, "nimbo.1.0.2602.913.zip");
  EXPECT_EQ(package->address, kPackageUrl);
  EXPECT_EQ(package->signature_address, kSignatureUrl);
  // The local copy goes to the code folder under ProgramData, not into AppDir.
  EXPECT_EQ(fake::FakeFileSystem::Normalize(package->local_path), kLocalPackage);

  // A copy started under another name asks for a package of that name.
  fake.shell.SetExecutablePath("/Games/mivex_soundboost.exe");
  EXPECT_EQ(MakeUpdatePackage(kVersion)->name, "mivex_soundboost.1.0.2602.913.zip");

  // An account written into the server address never reaches the address used or logged.
  fake.environment.SetVariable("NIMBO_UPDATE_SERVER_URL", "ftp://someone:pw@updates.example/base");
  EXPECT_EQ(MakeUpdatePackage(kVersion)->address, "ftp://updates.example/base/nimbo/mivex_soundboost.1.0.2602.913.zip");
}

TEST(PackageVersionTest, OnlyVersionTextsNameAPackage) {
  // A version is one to four dot-separated groups of digits; empty groups, a fifth group, letters,
  // spaces, slashes, backslashes and signs are refused, so a version cannot add path parts to the
  // package name or address.
  for (const char* good : {"1.0.2602.913", "2", "1.2", "0.0.0.0"}) EXPECT_TRUE(IsPackageVersion(good)) << good;
  for (const char* bad : {"", "1..2", ".1", "1.", "1.2.3.4.5", "1.2a", "../../evil", "1.0/../../x", "1.0 x",
                          "1.0\\..\\x", "-1.0"}) {
    EXPECT_FALSE(IsPackageVersion(bad)) << bad;
  }
}

TEST_F(UpdateTest, AVerifiedPackageStartsTheUpdaterHidden) {
  PublishPackage(GoodSignature());
  ASSERT_TRUE(StartUpdate(kVersion));

  const auto downloads = fake.http.Downloads();
  // The package is fetched first and the signature second; the package download carries the user
  // and password from the settings.
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].url, kPackageUrl);
  EXPECT_EQ(fake::FakeFileSystem::Normalize(downloads[0].file), kLocalPackage);
  EXPECT_EQ(downloads[0].user, "nimbo-updates");
  EXPECT_EQ(downloads[0].password, "s3cr3t-pw");
  EXPECT_EQ(downloads[1].url, kSignatureUrl);

  // The updater from the payload is written into the code folder before it is started.
  EXPECT_EQ(fake.files.Read(Updater()), "updater program");
  const auto calls = fake.shell.CallsOf(UpdaterFileName());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, "open");
  EXPECT_EQ(fake::FakeFileSystem::Normalize(calls[0].file), Updater());
  // The updater runs from the code folder and is told which folder to update.
  // The program names the package as it joined it, with the system's own separator.
  const std::string package =
      platform::PathToUtf8(platform::PathFromUtf8("/ProgramData") / "Nimbo" / "nimbo.1.0.2602.913.zip");
  EXPECT_EQ(calls[0].parameters, "-update \"nimbo.exe\" \"" + package + "\" \"/Program Files/Nimbo\"");
  // The working directory is AppDir as stored, with its trailing slash.
  EXPECT_EQ(calls[0].directory, "/Program Files/Nimbo/");
  EXPECT_EQ(calls[0].show, platform::ShowCommand::Hide);
  // The package and its signature stay for the updater.
  EXPECT_TRUE(fake.files.IsFile(kLocalPackage));
  EXPECT_TRUE(fake.files.IsFile(std::string(kLocalPackage) + ".sig"));
  EXPECT_TRUE(fake.debug.Contains("Process_Update : nimbo.1.0.2602.913.zip signed by the update key, SHA-256 " +
                                  crypto::Hex(crypto::Sha256(kPackageBytes))));

  EXPECT_TRUE(fake.debug.Contains(std::string("Update : ") + kPackageUrl + ", " + package));
  // Every debug line is searched, so neither the password nor the user name may appear anywhere in
  // the log.
  for (const auto& line : fake.debug.Lines()) {
    EXPECT_EQ(line.find("s3cr3t-pw"), std::string::npos) << line;
    EXPECT_EQ(line.find("nimbo-updates"), std::string::npos) << line;
  }
  // The two settling waits ran on virtual time.
  EXPECT_GE(fake.loop.Now(), 1000u);
}

struct UpdateFailure {
  const char* name;
  // Runs against the fixture and the fake platform before StartUpdate, scripting only the step the
  // row breaks.
  std::function<void(UpdateTest&, fake::FakePlatform&)> arrange;
  const char* log_line = nullptr;  // the reason logged, when the row checks one
  bool refused_package = false;    // the package itself failed its check
};

class UpdateFailureRowTest : public UpdateTest, public ::testing::WithParamInterface<UpdateFailure> {};

TEST_P(UpdateFailureRowTest, NoUpdaterRunsAndNothingDownloadedIsLeftUnchecked) {
  GetParam().arrange(*this, fake);
  // AppDir and its file list are read after arrange, since one row moves AppDir and adds a file
  // there.
  const std::string app_dir = common::State().AppDir;
  const std::vector<std::string> app_files = fake.files.PathsUnder(app_dir);
  EXPECT_FALSE(StartUpdate(kVersion));
  // Whatever failed, the program's folder is as it was.
  EXPECT_EQ(fake.files.PathsUnder(app_dir), app_files);
  // A row may record a call for the updater, as when it refuses to start, but no call may have
  // started.
  for (const auto& call : fake.shell.CallsOf(UpdaterFileName())) EXPECT_FALSE(call.started);
  EXPECT_FALSE(fake.files.Exists(kLocalPackage));
  EXPECT_FALSE(fake.files.Exists(std::string(kLocalPackage) + ".sig"));
  // Rows without log_line check only the outcome.
  if (GetParam().log_line != nullptr) {
    EXPECT_TRUE(fake.debug.Contains(GetParam().log_line));
  }
  // Nothing was unpacked when the package itself was refused.
  if (GetParam().refused_package) {
    EXPECT_FALSE(fake.files.Exists(Updater()));
  }
}

// The last argument names each instantiated test after the row's name field.
INSTANTIATE_TEST_SUITE_P(
    Rows, UpdateFailureRowTest,
    ::testing::Values(
        UpdateFailure{"DownloadRefused", [](UpdateTest&, fake::FakePlatform& f) {
                        // The download fails outright, with the server's login refusal as its
                        // text.
                        f.http.Fail(kPackageUrl, platform::HttpError::ConnectFailed, "530 Login incorrect");
                      }},
        UpdateFailure{"PackageMissingOnServer", [](UpdateTest&, fake::FakePlatform& f) {
                        // 550 is the FTP answer for a missing file; nothing more is scripted
                        // because the package step already fails.
                        f.http.Respond(kPackageUrl, 550, "");
                      }},
        UpdateFailure{"SignatureMissing",
                      [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        // The package arrives but has no signature, so it must be deleted rather
                        // than kept unchecked.
                        f.http.Respond(kSignatureUrl, 550, "");
                      },
                      "Process_Update : no signature for nimbo.1.0.2602.913.zip", true},
        UpdateFailure{"PackageChangedAfterSigning",
                      [](UpdateTest&, fake::FakePlatform& f) {
                        // One trailing byte changes the digest the signature was made over.
                        f.http.Respond(kPackageUrl, 200, std::string(kPackageBytes) + "!");
                        f.http.Respond(kSignatureUrl, 200, SignatureText(PublisherKey(), kPackageBytes));
                      },
                      kSignatureMismatch,
                      true},
        UpdateFailure{"SignedWithAnotherKey",
                      [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kSignatureUrl, 200, SignatureText(OtherKey(), kPackageBytes));
                      },
                      kSignatureMismatch,
                      true},
        // The bytes of an older release, signed for its own name, served as
        // the newer version: the name is part of what was signed.
        UpdateFailure{"SignedForAnotherVersion",
                      [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kSignatureUrl, 200,
                                       SignatureText(PublisherKey(), kPackageBytes, "nimbo.1.0.2602.899.zip"));
                      },
                      kSignatureMismatch, true},
        UpdateFailure{"SignedForAnotherProduct",
                      [](UpdateTest&, fake::FakePlatform& f) {
                        // The same bytes signed for a name with another program prefix.
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kSignatureUrl, 200,
                                       SignatureText(PublisherKey(), kPackageBytes, "mivexgames.1.0.2602.913.zip"));
                      },
                      kSignatureMismatch, true},
        // The earlier form, a signature of the digest alone, no longer passes.
        UpdateFailure{"SignedWithoutAName",
                      [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        // A signature over the bare digest is well-formed yet fails verification,
                        // so it gets the mismatch message, not the damaged-file one.
                        f.http.Respond(kSignatureUrl, 200,
                                       crypto::Base64(*crypto::SignDigest(PublisherKey().secret_key,
                                                                          crypto::Sha256(kPackageBytes))) +
                                           "\n");
                      },
                      kSignatureMismatch, true},
        UpdateFailure{"SignatureGarbage",
                      [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        // Text that does not decode to a signature counts as a damaged file,
                        // reported apart from a mismatch.
                        f.http.Respond(kSignatureUrl, 200, "this is not a signature\n\x01\xff");
                      },
                      "Process_Update : damaged signature file for nimbo.1.0.2602.913.zip", true},
        UpdateFailure{"OldChecksumInsteadOfSignature",
                      [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        // A hex digest line is readable text but no signature, so it is also
                        // reported as damaged.
                        f.http.Respond(kSignatureUrl, 200, crypto::Hex(crypto::Sha256(kPackageBytes)) + "\n");
                      },
                      "Process_Update : damaged signature file for nimbo.1.0.2602.913.zip", true},
        UpdateFailure{"UpdateKeySettingNotAKey",
                      [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kSignatureUrl, 200, SignatureText(PublisherKey(), kPackageBytes));
                        // A key setting that does not decode to a public key fails the update even
                        // with a valid signature.
                        f.environment.SetVariable("NIMBO_UPDATE_PUBLIC_KEY", "not-a-key");
                      },
                      "Process_Update : NIMBO_UPDATE_PUBLIC_KEY is not a public key", true},
        UpdateFailure{"UpdaterPayloadMissing", [](UpdateTest& t, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kSignatureUrl, 200, SignatureText(PublisherKey(), kPackageBytes));
                        f.payloads.Remove("UPDATE_");
                        (void)t;
                      }},
        UpdateFailure{"UpdaterPayloadDamaged", [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kSignatureUrl, 200, SignatureText(PublisherKey(), kPackageBytes));
                        // The payload is present, but the updater's entry in it is damaged, so
                        // unpacking fails.
                        f.payloads.Add("UPDATE_", fake::FakeZipBuilder().Damaged(UpdaterFileName()).Build());
                      }},
        UpdateFailure{"UpdaterWillNotStart", [](UpdateTest&, fake::FakePlatform& f) {
                        f.http.Respond(kPackageUrl, 200, kPackageBytes);
                        f.http.Respond(kSignatureUrl, 200, SignatureText(PublisherKey(), kPackageBytes));
                        // The shell refuses to start the updater, which is why the shared check
                        // allows a recorded but unstarted call.
                        f.shell.FailProgram(UpdaterFileName());
                      }},
        // The updater replaces the programs in AppDir as administrator: a
        // copy in a folder its user can write is not updated at all.
        UpdateFailure{"CopyInAUserWritableFolder",
                      [](UpdateTest& t, fake::FakePlatform& f) {
                        t.PublishPackage(UpdateTest::GoodSignature());
                        // The copy is moved into a user's download folder holding a program file;
                        // the shared check then proves that folder's files are unchanged.
                        common::State().AppDir = "/Users/kim/Downloads/nimbo/";
                        f.files.AddFile("/Users/kim/Downloads/nimbo/nimbo.exe", "program");
                      },
                      "Process_Update : /Users/kim/Downloads/nimbo/ can be changed by users; this copy is not "
                      "updated, the portal is shown",
                      true},
        // No administrators-only folder to download into: nothing is
        // downloaded anywhere else instead.
        UpdateFailure{"NoCodeFolder",
                      [](UpdateTest& t, fake::FakePlatform& f) {
                        t.PublishPackage(UpdateTest::GoodSignature());
                        // Creating the code folder fails; the shared check shows nothing was
                        // downloaded into AppDir instead.
                        f.files.FailCreates("/ProgramData/Nimbo");
                      },
                      "Process_Update : no administrators-only folder to download nimbo.1.0.2602.913.zip to",
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, AVersionNotNewerThanTheRunningOneDownloadsNothing) {
  PublishPackage(GoodSignature());
  // Each is equal to, older than, or not comparable with the running 1.0.2602.900: the group 0900
  // reads as 900, and the three-group 1.0.2603 is not newer than a four-group version.
  for (const char* ver : {"1.0.2602.900", "1.0.2602.899", "0.0.0.1", "1.0.2602.0900", "1.0.2603"}) {
    EXPECT_FALSE(StartUpdate(ver)) << ver;
    EXPECT_TRUE(fake.debug.Contains(std::string("Process_Update : version ") + ver +
                                    " is not newer than the running 1.0.2602.900; no update"))
        << ver;
  }
  // The version check comes before any request and before the updater is touched.
  EXPECT_TRUE(fake.http.RequestedUrls().empty());
  EXPECT_TRUE(fake.shell.CallsOf(UpdaterFileName()).empty());
}

TEST(NewerVersionRuleTest, OnlyAHigherComparableVersionIsNewer) {
  EXPECT_TRUE(IsNewerVersion("1.0.2602.913", "1.0.2602.900"));
  // 1.10 sorts before 1.9 as text, but the groups compare 10 against 9.
  EXPECT_TRUE(IsNewerVersion("1.10.0.0", "1.9.0.0"));  // numbers, not text
  EXPECT_TRUE(IsNewerVersion("1.0.0.1", "0.0.0.0"));   // an unreadable own version
  EXPECT_FALSE(IsNewerVersion("1.0.2602.900", "1.0.2602.900"));
  EXPECT_FALSE(IsNewerVersion("1.9.0.0", "1.10.0.0"));
  // Fewer groups is never newer, even though 2603 exceeds 2602 in the third group.
  EXPECT_FALSE(IsNewerVersion("1.0.2603", "1.0.2602.900"));
  EXPECT_FALSE(IsNewerVersion("", "1.0.2602.900"));
  // 4294967296 is one past the largest 32-bit unsigned value; the rule answers false for it
  // instead of throwing.
  EXPECT_FALSE(IsNewerVersion("4294967296.0.0.0", "1.0.0.0"));  // too large to compare: no exception
}

TEST_F(UpdateTest, AVersionThatIsNoVersionTextDownloadsNothing) {
  // A path-like text fails the version-text check, so no address is even formed.
  EXPECT_FALSE(StartUpdate("../../../etc/cron.d/x"));
  EXPECT_TRUE(fake.http.RequestedUrls().empty());
}

TEST_F(UpdateTest, TheSequenceShowsTheStatusWindowAroundTheUpdate) {
  PublishPackage(GoodSignature());
  // RunUpdateWithStatus drives the status form the host hands back.
  EXPECT_TRUE(RunUpdateWithStatus(host, kVersion));
  EXPECT_EQ(host.status.Caption(), "nimbo Status");
  // The first status line stays empty and the second holds the progress message.
  EXPECT_EQ(host.status.StatusLines(), (std::vector<std::string>{"", "nimbo  업데이트 진행 중 입니다..."}));
  EXPECT_FALSE(host.status.Visible());
  // The window is shown before the updater starts and hidden only after the shell call.
  EXPECT_TRUE(fake.log.Before("StatusWindow Show", "ShellExecute open"));
  EXPECT_TRUE(fake.log.Before("ShellExecute open", "StatusWindow Hide"));
}

TEST_F(UpdateTest, TheBuiltInKeyIsTheDefault) {
  fake.environment.UnsetVariable("NIMBO_UPDATE_PUBLIC_KEY");
  const auto key = UpdatePublicKey();
  // With the setting absent, the built-in Base64 key is used; the ASSERT message prints that text
  // if it fails to decode.
  ASSERT_TRUE(key.has_value()) << BuiltInUpdatePublicKey();
  EXPECT_EQ(crypto::Base64(*key), BuiltInUpdatePublicKey());
  fake.environment.SetVariable("NIMBO_UPDATE_PUBLIC_KEY", "");
  // An empty setting counts as absent.
  EXPECT_EQ(UpdatePublicKey(), key);
  fake.environment.SetVariable("NIMBO_UPDATE_PUBLIC_KEY", crypto::Base64(OtherKey().public_key));
  // Under SettingsKind::Test the environment value replaces the built-in key.
  EXPECT_EQ(UpdatePublicKey(common::SettingsKind::Test), OtherKey().public_key);
}

// A release build trusts the key it was built with and no other: neither the
// environment nor even the machine key can name another.
TEST_F(UpdateTest, AReleaseBuildNeverTakesAnotherUpdateKey) {
  const std::string other = crypto::Base64(OtherKey().public_key);
  fake.environment.SetVariable("NIMBO_UPDATE_PUBLIC_KEY", other);
  // Seeded under the machine settings key in both the machine and the user registry roots.
  fake.registry.SeedString(platform::RegRoot::LocalMachine, common::kMachineSettingsKey, "NIMBO_UPDATE_PUBLIC_KEY",
                           other);
  fake.registry.SeedString(platform::RegRoot::CurrentUser, common::kMachineSettingsKey, "NIMBO_UPDATE_PUBLIC_KEY",
                           other);
  // Release returns the built-in key despite the environment and both registry values.
  const auto key = UpdatePublicKey(common::SettingsKind::Release);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(crypto::Base64(*key), BuiltInUpdatePublicKey());
  EXPECT_NE(key, OtherKey().public_key);
  // The same environment is still taken under Test, so only the settings kind decides.
  EXPECT_EQ(UpdatePublicKey(common::SettingsKind::Test), OtherKey().public_key);
}

}  // namespace
}  // namespace nimbo::server::testing
