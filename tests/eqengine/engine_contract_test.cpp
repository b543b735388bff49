// The engine's contract: the slot names are the property set plus the slot
// the audio engine reads, the per-device records sit below the engine key,
// and the plugin labels are the ones the sound server is asked to load.
#include "eqengine/engine_contract.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "eqengine/config.h"
#include "eqengine/registration.h"

namespace nimbo::engine_contract {
namespace {

TEST(EngineContract, FxSlotsNameTheirSlotOfTheEffectPropertySet) {
  struct Case {
    std::string_view name;
    int slot;
  };
  const Case cases[] = {{kFxAssociation, 0}, {kFxPreMix, 1},  {kFxPostMix, 2},
                        {kFxStream, 5},      {kFxMode, 6},    {kFxEndpoint, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, std::string(kFxPropertySet) + "," + std::to_string(c.slot)) << c.name;
  }
}

TEST(EngineContract, ClassIdsAreDistinctBracedGuids) {
  for (const std::string_view id : {kPreMixClsid, kPostMixClsid, kPreMixChild, kPostMixChild, kFxPropertySet}) {
    ASSERT_EQ(id.size(), 38u) << id;
    EXPECT_EQ(id.front(), '{') << id;
    EXPECT_EQ(id.back(), '}') << id;
    for (const std::size_t dash : {9u, 14u, 19u, 24u}) EXPECT_EQ(id[dash], '-') << id;
  }
  EXPECT_NE(kPreMixClsid, kPostMixClsid);
  EXPECT_NE(kPreMixChild, kPostMixChild);
}

TEST(EngineContract, RecordsLiveBelowTheEngineKey) {
  EXPECT_EQ(kChildApoKey, std::string(kEngineKey) + "\\Child APOs");
  // The engine's own readers take the same key as the launcher's writers.
  EXPECT_EQ(eqengine::kEngineKey, kEngineKey);
  EXPECT_EQ(eqengine::kChildApoKey, kChildApoKey);
}

TEST(EngineContract, PluginLabelsPerChannelCount) {
  struct Case {
    std::size_t channels;
    std::string_view label;
  };
  const Case cases[] = {{1, "mivex_eq_1ch"}, {2, "mivex_eq_2ch"}, {6, "mivex_eq_6ch"}, {8, "mivex_eq_8ch"}};
  for (const Case& c : cases) {
    EXPECT_EQ(PluginLabel(c.channels), c.label);
  }
}

}  // namespace
}  // namespace nimbo::engine_contract
