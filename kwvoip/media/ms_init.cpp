// Start and stop of the media engine: the built-in filter table and the device managers.
#include "kwvoip/media/ms_filters.h"

#include <cstdlib>

#include "kwvoip/media/ms_antijitter.h"
#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_audiomixer.h"
#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_conf.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_display.h"
#include "kwvoip/media/ms_equalizer.h"
#include "kwvoip/media/ms_ffmpeg_video.h"
#include "kwvoip/media/ms_ice.h"
#include "kwvoip/media/ms_speexec.h"
#include "kwvoip/media/ms_tonedetector.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/media/ms_volume.h"
#include "kwvoip/rtp/rtp_log.h"

namespace {
// The built-in kinds, registered in this order (each in front of the registry). The speex
// pair is listed twice: it appears twice in the registry, and lookups find the same kinds.
MSFilterDesc* const kBuiltins[] = {
    &ms_alaw_dec_desc,
    &ms_alaw_enc_desc,
    &ms_ulaw_dec_desc,
    &ms_ulaw_enc_desc,
    &ms_rtp_send_desc,
    &ms_rtp_recv_desc,
    &ms_dtmf_gen_desc,
    &ms_antijitter_desc,
    &ms_amr_nb_dec_desc,
    &ms_amr_nb_enc_desc,
    &ms_speex_dec_desc,
    &ms_speex_enc_desc,
    &ms_opus_enc_desc,
    &ms_opus_dec_desc,
    &ms_ice_desc,
    &ms_tee_desc,
    &ms_conf_desc,
    &ms_join_desc,
    &ms_volume_desc,
    &ms_void_sink_desc,
    &ms_equalizer_desc,
    &ms_channel_adapter_desc,
    &ms_audio_mixer_desc,
    &ms_itc_source_desc,
    &ms_itc_sink_desc,
    &ms_tone_detector_desc,
    &ms_speex_dec_desc,
    &ms_speex_enc_desc,
    &ms_speex_ec_desc,
    &ms_file_player_desc,
    &ms_file_rec_desc,
    &ms_resample_desc,
    &ms_au_read_desc,
    &ms_au_write_desc,
    &ms_ios_display_desc,
    &ms_v4ios_desc,
    &ms_mpeg4_dec_desc,
    &ms_h263_dec_desc,
    &ms_h263_old_dec_desc,
    &ms_snow_dec_desc,
    &ms_jpeg_dec_desc,
    &ms_mjpeg_dec_desc,
    &ms_h264_dec_desc,
    &ms_jpeg_writer_desc,
    &ms_pix_conv_desc,
    &ms_size_conv_desc,
    &ms_mire_desc,
    &ms_ext_display_desc,
    &ms_static_image_desc,
};
}  // namespace

void ms_init() {
  if (getenv("ZUNA_MEDIA_DEBUG") != nullptr) rtp_set_log_mask(RTP_DEBUG | RTP_MESSAGE | RTP_WARNING | RTP_ERROR | RTP_FATAL);
  for (MSFilterDesc* d : kBuiltins) ms_filter_register(d);
  ms_ffmpeg_video_register();
  // The device drivers ("AU"; "AV Capture", "Mire", "StaticImage") register here, in that order.
  ms_sound_card_manager_register_desc(ms_sound_card_manager_get(), &au_card_desc);
  ms_camera_register_av_capture();
  ms_video_register_webcam_drivers();
}

void ms_exit() {
  ms_filter_unregister_all();
  ms_sound_card_manager_destroy();
  ms_web_cam_manager_destroy();
}

int ms_load_plugins(const char*) { return -1; }
