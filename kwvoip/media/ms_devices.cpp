// Device managers and the payload size limit.
#include "kwvoip/media/ms_devices.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Keeps one sound-card manager and one webcam manager for the process, each created on first use.
// Registering a driver appends its descriptor and runs its detect hook at once, and that hook can
// create devices and add them to the list. Lookups walk the list in the order of adding, so the
// first match wins. The managers have no locking, while the payload limit is atomic and can be
// read from other threads.
MSSoundCardManager* g_snd = nullptr;
MSWebCamManager* g_cam = nullptr;
std::atomic<int> g_max_payload{MS_DEFAULT_MAX_PAYLOAD_SIZE};

// Joins driver and name as "driver: name", with null taken as empty text. The result comes from
// strdup, so the device's destroy function releases it with free.
char* id_text(const char* driver, const char* name) {
  std::string s = std::string(driver != nullptr ? driver : "") + ": " + (name != nullptr ? name : "");
  return strdup(s.c_str());
}
}  // namespace

MSSoundCardManager* ms_sound_card_manager_get() {
  if (g_snd == nullptr) g_snd = new MSSoundCardManager{nullptr, nullptr};
  return g_snd;
}

// The descriptor is stored by pointer and is still used when cards are destroyed, so it must
// outlive the manager.
void ms_sound_card_manager_register_desc(MSSoundCardManager* m, MSSoundCardDesc* desc) {
  m->descs = ms_list_append(m->descs, desc);
  if (desc->detect != nullptr) desc->detect(m, desc);
}

MSSoundCard* ms_sound_card_new(MSSoundCardDesc* desc, const char* name) {
  // Both capabilities are set before init runs, so a driver's init can narrow them.
  auto* c = new MSSoundCard{desc, name != nullptr ? strdup(name) : nullptr, nullptr,
                            MS_SND_CARD_CAP_CAPTURE | MS_SND_CARD_CAP_PLAYBACK, nullptr};
  if (desc->init != nullptr) desc->init(c);
  return c;
}

void ms_sound_card_manager_add_card(MSSoundCardManager* m, MSSoundCard* c) { m->cards = ms_list_append(m->cards, c); }

const MSList* ms_sound_card_manager_get_list(MSSoundCardManager* m) { return m->cards; }

MSSoundCard* ms_sound_card_manager_get_card(MSSoundCardManager* m, const char* id) {
  for (MSList* e = m->cards; e != nullptr; e = e->next) {
    auto* c = static_cast<MSSoundCard*>(e->data);
    // A null id matches the first card. Comparing builds and stores the id of each card passed on
    // the way.
    if (id == nullptr || strcmp(ms_sound_card_get_string_id(c), id) == 0) return c;
  }
  return nullptr;
}

MSSoundCard* ms_sound_card_manager_get_default_card(MSSoundCardManager* m) {
  for (MSList* e = m->cards; e != nullptr; e = e->next) {
    auto* c = static_cast<MSSoundCard*>(e->data);
    // 3 is capture and playback together; a card with only one of them is passed over.
    if ((c->capabilities & 3u) == 3u) return c;
  }
  return nullptr;
}

const char* ms_sound_card_get_string_id(MSSoundCard* c) {
  if (c->id == nullptr) c->id = id_text(c->desc->driver_type, c->name);
  return c->id;
}

unsigned int ms_sound_card_get_capabilities(const MSSoundCard* c) { return c->capabilities; }

MSFilter* ms_sound_card_create_reader(MSSoundCard* c) {
  return c->desc->create_reader != nullptr ? c->desc->create_reader(c) : nullptr;
}

MSFilter* ms_sound_card_create_writer(MSSoundCard* c) {
  return c->desc->create_writer != nullptr ? c->desc->create_writer(c) : nullptr;
}

// uninit runs first, while name, id and data are still there for the driver. The card is not taken
// off the manager's list, so a listed card is left to ms_sound_card_manager_destroy.
void ms_sound_card_destroy(MSSoundCard* c) {
  if (c == nullptr) return;
  if (c->desc->uninit != nullptr) c->desc->uninit(c);
  free(c->name);
  free(c->id);
  delete c;
}

void ms_sound_card_manager_destroy() {
  if (g_snd == nullptr) return;
  // Drivers are unloaded while their cards still exist; the cards go next, and the list nodes
  // last. A later get starts with an empty manager, so drivers have to be registered again.
  for (MSList* e = g_snd->descs; e != nullptr; e = e->next) {
    auto* d = static_cast<MSSoundCardDesc*>(e->data);
    if (d->unload != nullptr) d->unload(g_snd);
  }
  for (MSList* e = g_snd->cards; e != nullptr; e = e->next) ms_sound_card_destroy(static_cast<MSSoundCard*>(e->data));
  ms_list_free(g_snd->cards);
  ms_list_free(g_snd->descs);
  delete g_snd;
  g_snd = nullptr;
}

MSWebCamManager* ms_web_cam_manager_get() {
  if (g_cam == nullptr) g_cam = new MSWebCamManager{nullptr, nullptr};
  return g_cam;
}

void ms_web_cam_manager_register_desc(MSWebCamManager* m, MSWebCamDesc* desc) {
  m->descs = ms_list_append(m->descs, desc);
  if (desc->detect != nullptr) desc->detect(m, desc);
}

MSWebCam* ms_web_cam_new(MSWebCamDesc* desc) {
  auto* c = new MSWebCam{desc, nullptr, nullptr, nullptr};
  if (desc->init != nullptr) desc->init(c);
  return c;
}

// An id that was already built keeps the old name, so the name has to be set before the first id
// request.
void ms_web_cam_set_name(MSWebCam* c, const char* name) {
  free(c->name);
  c->name = name != nullptr ? strdup(name) : nullptr;
}

void ms_web_cam_manager_add_cam(MSWebCamManager* m, MSWebCam* c) { m->cams = ms_list_append(m->cams, c); }

const MSList* ms_web_cam_manager_get_list(MSWebCamManager* m) { return m->cams; }

MSWebCam* ms_web_cam_manager_get_cam(MSWebCamManager* m, const char* id) {
  for (MSList* e = m->cams; e != nullptr; e = e->next) {
    auto* c = static_cast<MSWebCam*>(e->data);
    if (id == nullptr || strcmp(ms_web_cam_get_string_id(c), id) == 0) return c;
  }
  return nullptr;
}

// The camera added first is the default, which makes the order of registration matter; null when
// there is none.
MSWebCam* ms_web_cam_manager_get_default_cam(MSWebCamManager* m) {
  return m->cams != nullptr ? static_cast<MSWebCam*>(m->cams->data) : nullptr;
}

const char* ms_web_cam_get_string_id(MSWebCam* c) {
  if (c->id == nullptr) c->id = id_text(c->desc->driver_type, c->name);
  return c->id;
}

MSFilter* ms_web_cam_create_reader(MSWebCam* c) {
  return c->desc->create_reader != nullptr ? c->desc->create_reader(c) : nullptr;
}

void ms_web_cam_destroy(MSWebCam* c) {
  if (c == nullptr) return;
  if (c->desc->uninit != nullptr) c->desc->uninit(c);
  free(c->name);
  free(c->id);
  delete c;
}

void ms_web_cam_manager_destroy() {
  if (g_cam == nullptr) return;
  for (MSList* e = g_cam->cams; e != nullptr; e = e->next) ms_web_cam_destroy(static_cast<MSWebCam*>(e->data));
  ms_list_free(g_cam->cams);
  ms_list_free(g_cam->descs);
  delete g_cam;
  g_cam = nullptr;
}

int ms_get_payload_max_size() { return g_max_payload.load(); }

void ms_set_payload_max_size(int size) { g_max_payload.store(size <= 0 ? MS_DEFAULT_MAX_PAYLOAD_SIZE : size); }

// Takes 60 header bytes off the MTU: 1500 or more gives 1440, and 400 gives 340, which is raised
// to 440. An MTU of 60 or less restores the default.
void ms_set_mtu(int mtu) {
  if (mtu <= 60) {
    ms_set_payload_max_size(0);
    return;
  }
  if (mtu > 1500) mtu = 1500;
  int limit = mtu - 60;
  // A tiny limit would make the video packetizers loop or size slices below zero.
  if (limit < MS_MIN_MAX_PAYLOAD_SIZE) limit = MS_MIN_MAX_PAYLOAD_SIZE;
  ms_set_payload_max_size(limit);
}

// Gives -1 for every host, which ms_set_mtu turns into the default limit.
int ms_discover_mtu(const char*) { return -1; }
