// Sound-card and webcam managers (driver descriptors, detected devices, their id texts) and the
// process-wide media payload size limit.
//
// Threads: the managers are used from the call engine's thread only.
#pragma once

#include "kwvoip/media/ms_list.h"

// Declares two registries built alike, one for sound cards and one for webcams. A driver fills in
// a descriptor of function pointers, its detect hook adds devices to the manager, and callers pick
// a device by id or default and ask it for a reader or writer filter. Devices point back to their
// descriptor, which has to stay valid as long as they do.
struct MSFilter;
struct MSSoundCard;
struct MSSoundCardManager;
struct MSWebCam;
struct MSWebCamManager;

using MSSndCardDetectFunc = void (*)(MSSoundCardManager* m, struct MSSoundCardDesc* d);
using MSSndCardFunc = void (*)(MSSoundCard* c);
using MSSndCardCreateFilterFunc = MSFilter* (*)(MSSoundCard* c);
using MSSndCardUnloadFunc = void (*)(MSSoundCardManager* m);

// The manager functions skip detect, init, create_reader, create_writer, uninit and unload when
// they are null; a missing create hook makes the matching create call return null.
struct MSSoundCardDesc {
  const char* driver_type;
  MSSndCardDetectFunc detect;
  MSSndCardFunc init;
  void (*set_level)(MSSoundCard* c, int which, int percent);
  int (*get_level)(MSSoundCard* c, int which);
  void (*set_capture)(MSSoundCard* c, int which);
  int (*set_control)(MSSoundCard* c, int which, int val);
  int (*get_control)(MSSoundCard* c, int which);
  MSSndCardCreateFilterFunc create_reader;
  MSSndCardCreateFilterFunc create_writer;
  MSSndCardFunc uninit;
  MSSoundCard* (*duplicate)(MSSoundCard* c);
  MSSndCardUnloadFunc unload;
};

// Bit flags: a card that does both has the value 3.
enum { MS_SND_CARD_CAP_CAPTURE = 1, MS_SND_CARD_CAP_PLAYBACK = 2 };

// name and id belong to the card and are released with free, so they must come from malloc or
// strdup. data is the driver's to release in uninit.
struct MSSoundCard {
  MSSoundCardDesc* desc;
  char* name;
  char* id;  // built on first request
  unsigned int capabilities;
  void* data;
};

// Destroying the manager destroys the cards, but of descs only the list nodes.
struct MSSoundCardManager {
  MSList* cards;
  MSList* descs;
};

using MSWebCamDetectFunc = void (*)(MSWebCamManager* m, struct MSWebCamDesc* d);
using MSWebCamFunc = void (*)(MSWebCam* c);
using MSWebCamCreateReaderFunc = MSFilter* (*)(MSWebCam* c);

// Unlike sound drivers, webcam drivers have no unload hook, so their cleanup is per camera in
// uninit.
struct MSWebCamDesc {
  const char* driver_type;
  MSWebCamDetectFunc detect;
  MSWebCamFunc init;
  MSWebCamCreateReaderFunc create_reader;
  MSWebCamFunc uninit;
};

// A new camera has no name until ms_web_cam_set_name copies one in; init can do that.
struct MSWebCam {
  MSWebCamDesc* desc;
  char* name;
  char* id;  // built on first request
  void* data;
};

struct MSWebCamManager {
  MSList* cams;
  MSList* descs;
};

MSSoundCardManager* ms_sound_card_manager_get();
void ms_sound_card_manager_register_desc(MSSoundCardManager* m, MSSoundCardDesc* desc);
MSSoundCard* ms_sound_card_new(MSSoundCardDesc* desc, const char* name);
void ms_sound_card_manager_add_card(MSSoundCardManager* m, MSSoundCard* c);
const MSList* ms_sound_card_manager_get_list(MSSoundCardManager* m);
MSSoundCard* ms_sound_card_manager_get_card(MSSoundCardManager* m, const char* id);
MSSoundCard* ms_sound_card_manager_get_default_card(MSSoundCardManager* m);
const char* ms_sound_card_get_string_id(MSSoundCard* c);
unsigned int ms_sound_card_get_capabilities(const MSSoundCard* c);
MSFilter* ms_sound_card_create_reader(MSSoundCard* c);
MSFilter* ms_sound_card_create_writer(MSSoundCard* c);
void ms_sound_card_destroy(MSSoundCard* c);
void ms_sound_card_manager_destroy();

MSWebCamManager* ms_web_cam_manager_get();
void ms_web_cam_manager_register_desc(MSWebCamManager* m, MSWebCamDesc* desc);
MSWebCam* ms_web_cam_new(MSWebCamDesc* desc);
void ms_web_cam_set_name(MSWebCam* c, const char* name);
void ms_web_cam_manager_add_cam(MSWebCamManager* m, MSWebCam* c);
const MSList* ms_web_cam_manager_get_list(MSWebCamManager* m);
MSWebCam* ms_web_cam_manager_get_cam(MSWebCamManager* m, const char* id);
MSWebCam* ms_web_cam_manager_get_default_cam(MSWebCamManager* m);
const char* ms_web_cam_get_string_id(MSWebCam* c);
MSFilter* ms_web_cam_create_reader(MSWebCam* c);
void ms_web_cam_destroy(MSWebCam* c);
void ms_web_cam_manager_destroy();

// The media payload size limit (1440 at start).
constexpr int MS_DEFAULT_MAX_PAYLOAD_SIZE = 1440;
// The lowest limit an MTU gives: the engine's lowest MTU (500) less the 60 header bytes.
constexpr int MS_MIN_MAX_PAYLOAD_SIZE = 440;
int ms_get_payload_max_size();
// Zero or less restores the default; other values are stored as given, without the lower bound
// that ms_set_mtu applies.
void ms_set_payload_max_size(int size);
void ms_set_mtu(int mtu);
int ms_discover_mtu(const char* host);
