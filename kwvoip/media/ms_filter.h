// The media engine's filter framework: filter kinds (descriptors) and their registry, filter
// instances with numbered pins, the queues that link pins, method calls and events by 32-bit
// id, graph walks, per-kind statistics, and the engine's start and stop.
//
// Threads: the registry and the statistics switch change only on the call engine's thread
// (start, stop, stream creation). A filter's process runs on the thread of the ticker it is
// attached to; its method handlers run on the caller's thread and take the filter's lock
// around state that process also uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kwvoip/media/ms_list.h"
#include "kwvoip/rtp/msgb.h"

struct MSFilter;
struct MSTicker;
class ICETransport;

// Method and event ids: class << 16 | index << 8 | (argument size mod 256).
#define MS_FILTER_METHOD_ID(klass, index, argsize) \
  ((static_cast<uint32_t>(klass) << 16) | (static_cast<uint32_t>(index) << 8) | (static_cast<uint32_t>(argsize) & 0xFF))
#define MS_FILTER_METHOD(klass, index, type) MS_FILTER_METHOD_ID(klass, index, sizeof(type))
#define MS_FILTER_METHOD_NO_ARG(klass, index) MS_FILTER_METHOD_ID(klass, index, 0)
#define MS_FILTER_EVENT(klass, index, type) MS_FILTER_METHOD(klass, index, type)
#define MS_FILTER_EVENT_NO_ARG(klass, index) MS_FILTER_METHOD_NO_ARG(klass, index)

// Class 2: base methods shared by many kinds.
constexpr uint32_t MS_FILTER_BASE_CLASS = 2;
constexpr uint32_t MS_FILTER_SET_SAMPLE_RATE = 0x20004;
constexpr uint32_t MS_FILTER_GET_SAMPLE_RATE = 0x20104;
constexpr uint32_t MS_FILTER_SET_BITRATE = 0x20204;
constexpr uint32_t MS_FILTER_GET_BITRATE = 0x20304;
constexpr uint32_t MS_FILTER_GET_NCHANNELS = 0x20504;
constexpr uint32_t MS_FILTER_SET_NCHANNELS = 0x20604;
constexpr uint32_t MS_FILTER_ADD_FMTP = 0x20701;
constexpr uint32_t MS_FILTER_ADD_ATTR = 0x20801;
constexpr uint32_t MS_FILTER_GET_LATENCY = 0x20b04;
constexpr uint32_t MS_FILTER_SET_OUTPUT_SAMPLE_RATE = 0x20d04;
constexpr uint32_t MS_FILTER_SET_PAYLOAD_PICKER = 0x21b08;
constexpr uint32_t MS_FILTER_SET_VIDEO_SIZE = 0x26408;
constexpr uint32_t MS_FILTER_GET_VIDEO_SIZE = 0x26508;
constexpr uint32_t MS_FILTER_SET_PIX_FMT = 0x26604;
constexpr uint32_t MS_FILTER_GET_PIX_FMT = 0x26704;
constexpr uint32_t MS_FILTER_SET_FPS = 0x26804;
constexpr uint32_t MS_FILTER_GET_FPS = 0x26904;
constexpr uint32_t MS_FILTER_REQ_VFU = 0x26a00;

// Interface classes (0x4000 + n).
constexpr uint32_t MS_FILTER_INTERFACE_FILE_PLAYER = 0x4001;
constexpr uint32_t MS_FILTER_INTERFACE_VIDEO_DISPLAY = 0x4003;
constexpr uint32_t MS_FILTER_INTERFACE_ECHO_CANCELLER = 0x4004;
constexpr uint32_t MS_FILTER_INTERFACE_VIDEO_DECODER = 0x4005;
constexpr uint32_t MS_FILTER_INTERFACE_VIDEO_CAPTURE = 0x4006;
constexpr uint32_t MS_FILTER_INTERFACE_AUDIO_DECODER = 0x4007;

// Filter kind ids.
enum MSFilterId : uint32_t {
  MS_X264_ENC_ID = 1,
  MS_ULAW_ENC_ID = 7,
  MS_ULAW_DEC_ID = 8,
  MS_ALAW_ENC_ID = 9,
  MS_ALAW_DEC_ID = 10,
  MS_RTP_SEND_ID = 11,
  MS_RTP_RECV_ID = 12,
  MS_FILE_PLAYER_ID = 13,
  MS_FILE_REC_ID = 14,
  MS_DTMF_GEN_ID = 15,
  MS_SPEEX_ENC_ID = 16,
  MS_SPEEX_DEC_ID = 17,
  MS_V4IOS_ID = 20,
  MS_H263_ENC_ID = 22,
  MS_H263_DEC_ID = 23,
  MS_SPEEX_EC_ID = 28,
  MS_PIX_CONV_ID = 29,
  MS_TEE_ID = 30,
  MS_SIZE_CONV_ID = 31,
  MS_CONF_ID = 32,
  MS_MPEG4_ENC_ID = 35,
  MS_MPEG4_DEC_ID = 36,
  MS_MJPEG_DEC_ID = 37,
  MS_JOIN_ID = 38,
  MS_RESAMPLE_ID = 39,
  MS_VOLUME_ID = 41,
  MS_SNOW_DEC_ID = 42,
  MS_SNOW_ENC_ID = 43,
  MS_STATIC_IMAGE_ID = 48,
  MS_H263_OLD_DEC_ID = 50,
  MS_H263_OLD_ENC_ID = 51,
  MS_MIRE_ID = 52,
  MS_ICE_ID = 54,
  MS_VOID_SINK_ID = 55,
  MS_EQUALIZER_ID = 59,
  MS_JPEG_DEC_ID = 60,
  MS_MJPEG_ENC_ID = 61,
  MS_CHANNEL_ADAPTER_ID = 65,
  MS_AUDIO_MIXER_ID = 66,
  MS_ITC_SINK_ID = 67,
  MS_ITC_SOURCE_ID = 68,
  MS_EXT_DISPLAY_ID = 69,
  MS_H264_DEC_ID = 70,
  MS_AU_READ_ID = 71,
  MS_AU_WRITE_ID = 72,
  MS_JPEG_WRITER_ID = 75,
  MS_TONE_DETECTOR_ID = 80,
  MS_AMR_NB_ENC_ID = 81,
  MS_AMR_NB_DEC_ID = 82,
  MS_IOS_DISPLAY_ID = 83,
  MS_ANTIJITTER_ID = 86,
  MS_OPUS_ENC_ID = 89,
  MS_OPUS_DEC_ID = 90,
};

enum MSFilterCategory : uint32_t {
  MS_FILTER_OTHER = 0,
  MS_FILTER_ENCODER = 1,
  MS_FILTER_DECODER = 2,
};

constexpr uint32_t MS_FILTER_IS_PUMP = 1;  // descriptor flag bit 0

using MSFilterFunc = void (*)(MSFilter* f);
using MSFilterMethodFunc = int (*)(MSFilter* f, void* arg);
using MSFilterNotifyFunc = void (*)(void* user_data, MSFilter* f, uint32_t id, void* arg);

struct MSFilterMethod {
  uint32_t id;
  MSFilterMethodFunc method;
};

// The static description of one filter kind; descriptors outlive the registry.
struct MSFilterDesc {
  uint32_t id;
  const char* name;
  const char* text;
  uint32_t category;
  const char* enc_fmt;  // RTP encoding name of a codec, or null
  int ninputs;
  int noutputs;
  MSFilterFunc init;
  MSFilterFunc preprocess;
  MSFilterFunc process;
  MSFilterFunc postprocess;
  MSFilterFunc uninit;
  MSFilterMethod* methods;  // ends with an entry whose handler is null
  uint32_t flags;
};

struct MSCPoint {
  MSFilter* filter;
  int pin;
};

// The link between one output pin and one input pin; owned by the link.
struct MSQueue {
  _queue q;
  MSCPoint prev;  // producer
  MSCPoint next;  // consumer
};

MSQueue* ms_queue_new(MSFilter* f1, int pout, MSFilter* f2, int pin);
void ms_queue_init(MSQueue* q);
void ms_queue_put(MSQueue* q, msgb* m);
msgb* ms_queue_get(MSQueue* q);
int ms_queue_count(const MSQueue* q);
int ms_queue_empty(const MSQueue* q);
void ms_queue_flush(MSQueue* q);
void ms_queue_destroy(MSQueue* q);

// One entry per descriptor name.
struct MSFilterStats {
  const char* name;  // the descriptor's own text
  uint64_t elapsed;  // ns
  uint32_t count;
};

struct MSFilter {
  MSFilterDesc* desc;
  std::mutex lock;
  MSQueue** inputs;
  MSQueue** outputs;
  MSFilterNotifyFunc notify;
  void* notify_ud;
  void* data;
  MSTicker* ticker;
  uint32_t last_tick;
  MSFilterStats* stats;
  uint8_t seen;
  // The call this filter serves; filled by the streams, null or 0 otherwise.
  ICETransport* ice;
  int32_t* ice_in_use;
  int32_t* local_net_type;
  int32_t* remote_net_type;
  int codec_version;
  int32_t* session_stats;   // the RTP session's statistics block
  int32_t* profile_block;   // the RTP session's profile block
};

// Registry and creation.
void ms_filter_register(MSFilterDesc* desc);
void ms_filter_unregister_all();
MSFilterDesc* ms_filter_get_encoder(const char* encoding);
MSFilterDesc* ms_filter_get_decoder(const char* encoding);
// 1 when both an encoder and a decoder are registered for the encoding (any case), else 0.
int ms_filter_codec_supported(const char* encoding);
MSFilter* ms_filter_create_encoder(const char* encoding);
MSFilter* ms_filter_create_decoder(const char* encoding);
MSFilterDesc* ms_filter_lookup_by_name(const char* name);
MSFilter* ms_filter_new_from_name(const char* name);
MSFilter* ms_filter_new(uint32_t id);  // always null for id 1
MSFilter* ms_filter_new_from_desc(MSFilterDesc* desc);
// Runs uninit and frees the filter; neither unlinks nor detaches (the caller unlinks first).
void ms_filter_destroy(MSFilter* f);
uint32_t ms_filter_get_id(const MSFilter* f);

// Methods and events.
int ms_filter_call_method(MSFilter* f, uint32_t id, void* arg);
int ms_filter_call_method_noarg(MSFilter* f, uint32_t id);
int ms_filter_has_method(MSFilter* f, uint32_t id);
void ms_filter_set_notify_callback(MSFilter* f, MSFilterNotifyFunc fn, void* user_data);
void ms_filter_notify(MSFilter* f, uint32_t id, void* arg);
void ms_filter_notify_no_arg(MSFilter* f, uint32_t id);

// Links and graphs.
int ms_filter_link(MSFilter* f1, int pin1, MSFilter* f2, int pin2);
int ms_filter_unlink(MSFilter* f1, int pin1, MSFilter* f2, int pin2);
MSList* ms_filter_find_neighbours(MSFilter* f);

struct MSConnectionHelper {
  MSFilter* last_filter;
  int last_pin;
};
void ms_connection_helper_start(MSConnectionHelper* h);
int ms_connection_helper_link(MSConnectionHelper* h, MSFilter* f, int inpin, int outpin);
int ms_connection_helper_unlink(MSConnectionHelper* h, MSFilter* f, int inpin, int outpin);

// Ticker hooks.
void ms_filter_preprocess(MSFilter* f, MSTicker* t);
void ms_filter_process(MSFilter* f);
void ms_filter_postprocess(MSFilter* f);
int ms_filter_inputs_have_data(MSFilter* f);

// Statistics.
void ms_filter_enable_statistics(int on);
void ms_filter_reset_statistics();
void ms_filter_log_statistics();
// The statistics entries (for tests and the call engine's debug page); do not free.
const MSList* ms_filter_get_statistics();

// The registered descriptors, most recently registered first (for tests).
const MSList* ms_filter_get_registry();

// Engine start and stop.
void ms_init();
void ms_exit();
int ms_load_plugins(const char* directory);

// Wall clock (monotonic) in seconds and nanoseconds.
void ms_get_cur_time(uint64_t* sec, uint64_t* nsec);
