// The endpoint list, the default device, and the change listener with its
// hand-over from the notification thread to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "audio/device_list.h"
#include "common/shared_state.h"
#include "support/fake_platform_test.h"

namespace nimbo::audio {
namespace {

using platform::DataFlow;
using platform::DeviceRole;
namespace hresult = platform::hresult;

// Exercises the device list against a fake audio service, whose endpoints and default each test
// sets, and a fake loop that stands for the main thread. Create() builds the list with a refresh
// callback that counts its calls and records whether each ran on the main thread. Flags() reads
// each entry's Default mark. The tests pin how the default is matched by name, how failures are
// shown and logged, and that the notification client is registered and unregistered in pairs. They
// also pin that a default change coming from the notification thread re-marks the list at once but
// asks for a refresh only through a post to the main thread.
const std::string kA = "{0.0.0.00000000}.{aaaaaaaa-0000-0000-0000-000000000001}";
const std::string kB = "{0.0.0.00000000}.{bbbbbbbb-0000-0000-0000-000000000002}";
const std::string kC = "{0.0.0.00000000}.{cccccccc-0000-0000-0000-000000000003}";

class DeviceListTest : public nimbo::testing::FakePlatformTest {
 protected:
  // The shared state and the list are reset so that each test starts with no client registered. kA
  // is the default unless a test changes it.
  void SetUp() override {
    common::State().Reset();
    ResetDeviceList();
    fake.audio.SetEndpoints({{kA, "Speakers (USB)"}, {kB, "Headphones"}, {kC, "Monitor"}});
    fake.audio.SetDefault(kA);
  }
  void TearDown() override {
    ResetDeviceList();  // unregistered before the fake goes
    FakePlatformTest::TearDown();
  }
  // Creates the list with a refresh request that records where it ran.
  void Create() {
    CreateDeviceList([this] {
      ++refreshes;
      // The flag can only turn false, so a single refresh off the main thread fails every later
      // check.
      refresh_on_main = refresh_on_main && std::this_thread::get_id() == fake.loop.MainThreadId();
    });
  }
  std::vector<bool> Flags() {
    std::vector<bool> flags;
    for (const recDeviceID& entry : AudioDeviceIDs()) flags.push_back(entry.Default);
    return flags;
  }

  int refreshes = 0;
  bool refresh_on_main = true;
};

TEST_F(DeviceListTest, TheDefaultIsTheEntryWhoseNameContainsTheConsoleDefaultsName) {
  // Only the multimedia default moves to kB. The marks still follow the console default, which is
  // kA.
  fake.audio.SetDefault(DeviceRole::Multimedia, kB);  // enumeration looks at the console role
  Create();
  EXPECT_EQ(Flags(), (std::vector<bool>{true, false, false}));
  std::string name;
  std::string key;
  ASSERT_TRUE(FindDefaultRenderDevice(name, key));
  EXPECT_EQ(name, "Speakers (USB)");
  // The key is the endpoint id after its "}." prefix, with its braces kept.
  EXPECT_EQ(key, "{aaaaaaaa-0000-0000-0000-000000000001}");
  EXPECT_TRUE(fake.ui.ShownMessages().empty());
}

TEST_F(DeviceListTest, EveryNameThatContainsTheDefaultsNameIsMarkedAndTheFirstIsReported) {
  // The default's name "Speakers" is contained in all three names, so all three are marked. The
  // device reported is the first in list order, kB, not the default endpoint itself.
  fake.audio.SetEndpoints({{kB, "Speakers 2 (USB)"}, {kA, "Speakers"}, {kC, "Speakers"}});
  fake.audio.SetDefault(kC);
  Create();
  EXPECT_EQ(Flags(), (std::vector<bool>{true, true, true}));
  std::string name;
  std::string key;
  ASSERT_TRUE(FindDefaultRenderDevice(name, key));
  EXPECT_EQ(key, "{bbbbbbbb-0000-0000-0000-000000000002}");
}

TEST_F(DeviceListTest, LongNamesAreCutTo127CharactersAndStillFindTheDefault) {
  const std::string ascii(200, 'x');
  std::string korean;
  for (int i = 0; i < 150; ++i) korean += "가";
  fake.audio.SetEndpoints({{kA, ascii}, {kB, korean}});
  fake.audio.SetDefault(kB);
  Create();
  const DeviceIdList list = AudioDeviceIDs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, std::string(127, 'x'));
  // Names are cut in UTF-16 units before conversion, so 127 units of a three-byte character give
  // 381 bytes. The cut default is still marked.
  EXPECT_EQ(list[1].Name.size(), 127u * 3);  // 127 UTF-16 units, 3 UTF-8 bytes each
  EXPECT_FALSE(list[0].Default);
  EXPECT_TRUE(list[1].Default);
}

TEST_F(DeviceListTest, WithoutADefaultEndpointTheFailureIsShownAndTheListStaysEmpty) {
  // With no default endpoint, the error text is shown once and logged with the executable's name,
  // and the list stays empty. The notification client is still registered.
  fake.audio.SetDefault("");
  Create();
  EXPECT_TRUE(AudioDeviceIDs().empty());
  EXPECT_TRUE(NotificationClientExists());
  ASSERT_EQ(fake.ui.ShownMessages().size(), 1u);
  EXPECT_EQ(fake.ui.ShownMessages()[0], "[AudioDevice_List_Create] - Element not found");
  EXPECT_EQ(fake.debug.Count("nimbo.exe : [AudioDevice_List_Create] - Element not found"), 1u);

  fake.debug.Clear();
  std::string name = "unchanged";
  std::string key;
  // Later lookups fail quietly: the outputs are left as they were and nothing is logged.
  EXPECT_FALSE(FindDefaultRenderDevice(name, key));
  EXPECT_EQ(name, "unchanged");
  EXPECT_TRUE(AudioDeviceIDs().empty());
  EXPECT_TRUE(fake.debug.Lines().empty()) << "that failure is logged with the flag clear";
}

TEST_F(DeviceListTest, AFailedEnumerationEmptiesTheList) {
  Create();
  ASSERT_EQ(AudioDeviceIDs().size(), 3u);
  // A failed enumeration after a good one empties the list instead of keeping the old entries.
  // EnumRenderDevices reports the same failure by throwing.
  fake.audio.SetEnumResult(hresult::kFail);
  std::string name;
  std::string key;
  EXPECT_FALSE(FindDefaultRenderDevice(name, key));
  EXPECT_TRUE(AudioDeviceIDs().empty());
  EXPECT_THROW(EnumRenderDevices(), std::runtime_error);
}

TEST_F(DeviceListTest, TheClientIsRegisteredOnceAndUnregisteredBeforeItIsFreed) {
  Create();
  std::string name;
  std::string key;
  // Lookups reuse the one client: three calls give one registration.
  for (int i = 0; i < 3; ++i) FindDefaultRenderDevice(name, key);
  EXPECT_EQ(fake.audio.RegisterCount(), 1);
  ASSERT_EQ(fake.audio.RegisteredClients().size(), 1u);
  ReleaseNotificationClient();
  EXPECT_FALSE(NotificationClientExists());
  EXPECT_EQ(fake.audio.UnregisterCount(), 1);
  EXPECT_TRUE(fake.audio.RegisteredClients().empty());
  // A second release finds no client and does not unregister again.
  ReleaseNotificationClient();
  EXPECT_EQ(fake.audio.UnregisterCount(), 1);

  // A second creation in the same process replaces the first cleanly.
  Create();
  // Each Create unregisters the client before it. That gives three registrations, two
  // unregistrations and one client left.
  Create();
  EXPECT_EQ(fake.audio.RegisterCount(), 3);
  EXPECT_EQ(fake.audio.UnregisterCount(), 2);
  EXPECT_EQ(fake.audio.RegisteredClients().size(), 1u);
}

TEST_F(DeviceListTest, ARefusedRegistrationIsShownAndNotUnregistered) {
  // A client whose registration was refused still exists but is never unregistered.
  fake.audio.SetRegisterResult(hresult::kAccessDenied);
  Create();
  EXPECT_EQ(fake.ui.ShownMessages(), std::vector<std::string>{"[AudioDevice_List_Create] - Access is denied"});
  EXPECT_TRUE(NotificationClientExists());
  ReleaseNotificationClient();
  EXPECT_EQ(fake.audio.UnregisterCount(), 0);
}

// --- notifications (arrive on another thread) -------------------------------

TEST_F(DeviceListTest, AMultimediaRenderChangeRemarksAndAsksForARefreshOnTheMainThread) {
  Create();
  // The change is fired from the fake's own thread. The marks change before anything runs on the
  // main thread, and the refresh is only posted.
  const auto results = fake.audio.FireDefaultDeviceChanged(DataFlow::Render, DeviceRole::Multimedia, kB);
  EXPECT_EQ(results, std::vector<std::int32_t>{hresult::kOk});
  EXPECT_NE(fake.audio.LastNotificationThread(), fake.loop.MainThreadId());
  EXPECT_EQ(Flags(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(refreshes, 0) << "the request waits for the main thread";
  fake.loop.RunUntilIdle();
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(refresh_on_main);
}

TEST_F(DeviceListTest, ChangesThatDoNotConcernMultimediaRenderChangeNothing) {
  Create();
  const std::pair<DataFlow, DeviceRole> ignored[] = {{DataFlow::Render, DeviceRole::Console},
                                                     {DataFlow::Render, DeviceRole::Communications},
                                                     {DataFlow::Capture, DeviceRole::Multimedia}};
  // Console, communications and capture changes are ignored entirely: no mark changes and nothing
  // is posted.
  for (const auto& [flow, role] : ignored) fake.audio.FireDefaultDeviceChanged(flow, role, kB);
  fake.loop.RunUntilIdle();
  EXPECT_EQ(Flags(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(fake.loop.PostsRun(), 0u);
}

TEST_F(DeviceListTest, AChangeToAnUnlistedDeviceClearsEveryFlagAndAsksNothing) {
  Create();
  // An id that is not in the list clears every mark and posts nothing.
  fake.audio.FireDefaultDeviceChanged(DataFlow::Render, DeviceRole::Multimedia, "{0.0.0.00000000}.{unknown}");
  fake.loop.RunUntilIdle();
  EXPECT_EQ(Flags(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(refreshes, 0);
}

TEST_F(DeviceListTest, AChangeWithoutADeviceIdIsNotHandled) {
  Create();
  // An empty id is answered with not-implemented, and the marks stay as they were.
  const auto results = fake.audio.FireDefaultDeviceChanged(DataFlow::Render, DeviceRole::Multimedia, "");
  EXPECT_EQ(results, std::vector<std::int32_t>{hresult::kNotImpl});
  fake.loop.RunUntilIdle();
  EXPECT_EQ(Flags(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(refreshes, 0);
}

TEST_F(DeviceListTest, OnlyTheDefaultChangeHasAHandler) {
  Create();
  EXPECT_EQ(fake.audio.FireDeviceAdded(kB), std::vector<std::int32_t>{hresult::kNotImpl});
  EXPECT_EQ(fake.audio.FireDeviceRemoved(kB), std::vector<std::int32_t>{hresult::kNotImpl});
  EXPECT_EQ(fake.audio.FireDeviceStateChanged(kB, 4), std::vector<std::int32_t>{hresult::kNotImpl});
  EXPECT_EQ(fake.audio.FirePropertyValueChanged(kB), std::vector<std::int32_t>{hresult::kNotImpl});

  // A standalone client answers OK once a handler is set, so the not-implemented results above
  // come from handlers left unset.
  DeviceNotificationClient client;
  int calls = 0;
  client.on_device_added = [&](const std::string&) { ++calls; };
  EXPECT_EQ(client.OnDeviceAdded(kA), hresult::kOk);
  EXPECT_EQ(calls, 1);
}

TEST_F(DeviceListTest, ARequestThatArrivesAfterTheReleaseIsDropped) {
  Create();
  fake.audio.FireDefaultDeviceChanged(DataFlow::Render, DeviceRole::Multimedia, kC);
  // The release comes between the post and its run, so the posted work finds no client and the
  // refresh is dropped.
  ReleaseNotificationClient();  // the close runs before the posted work
  fake.loop.RunUntilIdle();
  EXPECT_EQ(refreshes, 0);
}

// The list is rebuilt on the main thread while notifications mark it from
// another: every access goes through the list's lock (run under
// ThreadSanitizer with the "thread" label).
TEST_F(DeviceListTest, NotificationsDuringRefreshesAreSerialised) {
  Create();
  std::atomic<bool> done{false};
  std::thread notifier([&] {
    for (int i = 0; i < 200; ++i) {
      fake.audio.FireDefaultDeviceChanged(DataFlow::Render, DeviceRole::Multimedia, i % 2 ? kB : kC);
    }
    done = true;
  });
  std::string name;
  std::string key;
  int refreshes_done = 0;
  // Refreshing goes on until the notifier is done and at least 50 refreshes have run, so that the
  // two threads overlap.
  while (!done || refreshes_done < 50) {
    RefreshDeviceIDs();
    FindDefaultRenderDevice(name, key);
    ++refreshes_done;
  }
  notifier.join();
  fake.loop.RunUntilIdle();
  EXPECT_EQ(AudioDeviceIDs().size(), 3u);
  EXPECT_TRUE(refresh_on_main);
  const int before = refreshes;
  // After the race the client still works: one more change gives exactly one more refresh.
  fake.audio.FireDefaultDeviceChanged(DataFlow::Render, DeviceRole::Multimedia, kB);
  fake.loop.RunUntilIdle();
  EXPECT_EQ(refreshes, before + 1);
}

}  // namespace
}  // namespace nimbo::audio
