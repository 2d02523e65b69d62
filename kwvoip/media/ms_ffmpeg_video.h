// The older video codecs on libavcodec (H.263, MPEG-4 part 2, Snow, JPEG/MJPEG) and their RTP
// payload formats.
#pragma once

#include <cstdint>
#include <vector>

#include "kwvoip/media/ms_filter.h"

extern MSFilterDesc ms_h263_enc_desc;
extern MSFilterDesc ms_h263_old_enc_desc;
extern MSFilterDesc ms_mpeg4_enc_desc;
extern MSFilterDesc ms_snow_enc_desc;
extern MSFilterDesc ms_mjpeg_enc_desc;
extern MSFilterDesc ms_h263_dec_desc;
extern MSFilterDesc ms_h263_old_dec_desc;
extern MSFilterDesc ms_mpeg4_dec_desc;
extern MSFilterDesc ms_snow_dec_desc;
extern MSFilterDesc ms_jpeg_dec_desc;
extern MSFilterDesc ms_mjpeg_dec_desc;

// Registers the encoders that libavcodec offers (ms_init).
void ms_ffmpeg_video_register();

// Payload writers (timestamp in b_meta1, marker on the picture's last packet).
void ms_rfc4629_split(const uint8_t* p, int len, int limit, MSQueue* out, uint32_t ts);
void ms_rfc2190_split(const uint8_t* p, int len, int limit, bool intra, int width, MSQueue* out, uint32_t ts);
void ms_rfc2435_split(const uint8_t* p, int len, int limit, int width, int height, MSQueue* out, uint32_t ts);
// Appends one RFC 2435 payload to the JPEG being rebuilt (a new one at fragment offset 0);
// false when the payload is malformed.
bool ms_rfc2435_parse(const uint8_t* p, int len, std::vector<uint8_t>* jpeg);
