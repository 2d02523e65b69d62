// Sound-card and webcam managers with fake drivers, and the payload size limit.
#include "kwvoip/media/ms_devices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/media/ms_filters.h"

namespace {

// With an MTU above 60 and up to 1500 the limit is the MTU minus 60, but not under 440: 1480 gives
// 1420, 500 gives 440, and 300 would give 240 but is raised to 440. Larger MTUs stay at 1440, and
// values of 60 or less, negative ones included, select 1440 as well.
TEST(MSPayloadSize, MtuMapsToTheLimitWithAFloor) {
  EXPECT_EQ(ms_get_payload_max_size(), 1440);
  struct Case { int mtu; int limit; };
  const Case cases[] = {{60, 1440}, {0, 1440}, {-5, 1440}, {1500, 1440}, {9000, 1440}, {1480, 1420}, {500, 440},
                        // Below the engine's lowest MTU the limit stays at its floor.
                        {61, 440}, {300, 440}};
  for (const Case& c : cases) {
    // 999 is no expected result, so a case passes only if ms_set_mtu really wrote the limit and
    // did not just leave the previous one standing.
    ms_set_payload_max_size(999);
    ms_set_mtu(c.mtu);
    EXPECT_EQ(ms_get_payload_max_size(), c.limit) << "mtu " << c.mtu;
  }
  // The last case left 440 behind, so reading 1440 next shows that zero restores the default.
  ms_set_payload_max_size(0);
  EXPECT_EQ(ms_get_payload_max_size(), 1440);
  ms_set_payload_max_size(-1);
  EXPECT_EQ(ms_get_payload_max_size(), 1440);
  ms_set_payload_max_size(1200);
  EXPECT_EQ(ms_get_payload_max_size(), 1200);
  // Discovery on loopback reports -1 and must leave the limit alone; 1200 differs from the
  // default, so a silent reset would show.
  EXPECT_EQ(ms_discover_mtu("127.0.0.1"), -1);
  EXPECT_EQ(ms_get_payload_max_size(), 1200);
  ms_set_payload_max_size(0);  // the limit is process-wide: later tests expect the default
}

// The driver hooks are plain functions without a context argument, so their calls are counted in
// globals.
int g_unloads = 0;
int g_uninits = 0;
MSFilter* makeVoid(MSSoundCard*) { return ms_filter_new_from_desc(&ms_void_sink_desc); }
// The capture-only card goes in first so that "first card" and "default card" give different
// answers. The second keeps the capabilities it was created with, which the test expects to be 3.
void detectTwo(MSSoundCardManager* m, MSSoundCardDesc* d) {
  MSSoundCard* in = ms_sound_card_new(d, "Microphone");
  in->capabilities = MS_SND_CARD_CAP_CAPTURE;
  ms_sound_card_manager_add_card(m, in);
  ms_sound_card_manager_add_card(m, ms_sound_card_new(d, "Speaker and mic"));
}
void unloadCount(MSSoundCardManager*) { ++g_unloads; }
void uninitCount(MSSoundCard*) { ++g_uninits; }
// The initialiser is positional, so the entries must follow the field order of MSSoundCardDesc.
// makeVoid is the only filter factory here, hence a writer can be created but a reader comes back
// null.
MSSoundCardDesc kFakeAu = {"AU", detectTwo, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, makeVoid,
                           uninitCount, nullptr, unloadCount};

TEST(MSSoundCards, FakeDriverDetectsAtRegistrationAndCardsAreFoundById) {
  MSSoundCardManager* m = ms_sound_card_manager_get();
  EXPECT_EQ(m, ms_sound_card_manager_get());
  // Registering runs detectTwo at once, so both cards are listed without a separate detection
  // call.
  ms_sound_card_manager_register_desc(m, &kFakeAu);
  ASSERT_EQ(ms_list_size(ms_sound_card_manager_get_list(m)), 2);
  MSSoundCard* first = ms_sound_card_manager_get_card(m, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(ms_sound_card_get_string_id(first), "AU: Microphone");  // even though it cannot play
  MSSoundCard* def = ms_sound_card_manager_get_default_card(m);
  ASSERT_NE(def, nullptr);
  EXPECT_STREQ(ms_sound_card_get_string_id(def), "AU: Speaker and mic");
  EXPECT_EQ(ms_sound_card_manager_get_card(m, "AU: Speaker and mic"), def);
  EXPECT_EQ(ms_sound_card_manager_get_card(m, "AU: nothing"), nullptr);
  EXPECT_EQ(ms_sound_card_get_capabilities(def), 3u);
  // The id text is built once.
  free(def->name);
  // The replacement comes from strdup so that it is heap memory like the name just freed. The id
  // was already built by the earlier checks, so the new name must not appear in it.
  def->name = strdup("Renamed");
  EXPECT_STREQ(ms_sound_card_get_string_id(def), "AU: Speaker and mic");
  EXPECT_EQ(ms_sound_card_create_reader(def), nullptr);
  MSFilter* w = ms_sound_card_create_writer(def);
  ASSERT_NE(w, nullptr);
  ms_filter_destroy(w);
  ms_sound_card_manager_destroy();
  // Destroying the manager calls unload once for the driver and uninit once for each of its two
  // cards.
  EXPECT_EQ(g_unloads, 1);
  EXPECT_EQ(g_uninits, 2);
  // Asking again after the destroy creates a new manager that has no cards, and it needs its own
  // destroy.
  MSSoundCardManager* fresh = ms_sound_card_manager_get();
  EXPECT_EQ(ms_sound_card_manager_get_list(fresh), nullptr);
  EXPECT_EQ(ms_sound_card_manager_get_default_card(fresh), nullptr);
  ms_sound_card_manager_destroy();
}

MSFilter* makeSource(MSWebCam*) { return ms_filter_new_from_desc(&ms_itc_source_desc); }
void detectNone(MSWebCamManager*, MSWebCamDesc*) {}
void detectStatic(MSWebCamManager* m, MSWebCamDesc* d) {
  MSWebCam* c = ms_web_cam_new(d);
  ms_web_cam_set_name(c, "Static picture");
  ms_web_cam_manager_add_cam(m, c);
}
MSWebCamDesc kFakeCamera = {"AV Capture", detectNone, nullptr, nullptr, nullptr};
MSWebCamDesc kFakeStatic = {"StaticImage", detectStatic, nullptr, makeSource, nullptr};

// The first driver registered detects nothing, so the default has to come from the second one.
TEST(MSWebCams, WithoutCameraTheStaticPictureIsTheDefault) {
  MSWebCamManager* m = ms_web_cam_manager_get();
  ms_web_cam_manager_register_desc(m, &kFakeCamera);
  ms_web_cam_manager_register_desc(m, &kFakeStatic);
  MSWebCam* def = ms_web_cam_manager_get_default_cam(m);
  ASSERT_NE(def, nullptr);
  EXPECT_STREQ(ms_web_cam_get_string_id(def), "StaticImage: Static picture");
  EXPECT_EQ(ms_web_cam_manager_get_cam(m, "StaticImage: Static picture"), def);
  EXPECT_EQ(ms_web_cam_manager_get_cam(m, nullptr), def);
  // An unknown id yields null and does not fall back to the default, unlike a null id.
  EXPECT_EQ(ms_web_cam_manager_get_cam(m, "AV Capture: Front Camera"), nullptr);
  ms_web_cam_set_name(def, "Other");
  EXPECT_STREQ(ms_web_cam_get_string_id(def), "StaticImage: Static picture");
  MSFilter* src = ms_web_cam_create_reader(def);
  ASSERT_NE(src, nullptr);
  ms_filter_destroy(src);
  ms_web_cam_manager_destroy();
  EXPECT_EQ(ms_web_cam_manager_get_default_cam(ms_web_cam_manager_get()), nullptr);
  ms_web_cam_manager_destroy();
}

TEST(MSWebCams, EngineStartCreatesEmptyManagersAndStopFreesThem) {
  // Cleared before ms_init so that an inherited DEBUG cannot add a camera to the exact list
  // compared below.
  unsetenv("DEBUG");
  ms_init();
  // The "AU" driver's three cards (ALSA or virtual by the host; the ids do not depend on it).
  std::vector<std::string> ids;
  for (const MSList* e = ms_sound_card_manager_get_list(ms_sound_card_manager_get()); e != nullptr; e = e->next)
    ids.push_back(ms_sound_card_get_string_id(static_cast<MSSoundCard*>(e->data)));
  // Comparing whole vectors checks the number of cards and their order as well as the ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"AU: Audio Unit Receiver", "AU: Audio Unit Speaker", "AU: Audio Unit Virtual"}));
  // The camera driver's two cameras first, then the still picture (the moving one needs DEBUG).
  std::vector<std::string> cams;
  for (const MSList* e = ms_web_cam_manager_get_list(ms_web_cam_manager_get()); e != nullptr; e = e->next)
    cams.push_back(ms_web_cam_get_string_id(static_cast<MSWebCam*>(e->data)));
  EXPECT_EQ(cams, (std::vector<std::string>{"AV Capture: Front Camera", "AV Capture: Back Camera",
                                            "StaticImage: Static picture"}));
  MSWebCam* def = ms_web_cam_manager_get_default_cam(ms_web_cam_manager_get());
  ASSERT_NE(def, nullptr);
  EXPECT_STREQ(ms_web_cam_get_string_id(def), "AV Capture: Front Camera");
  ms_exit();
}

}  // namespace
