// The RFC 3984 H.264 RTP packetizer: NAL units of one picture into RTP payloads (single NAL
// unit, STAP-A, FU-A) and received payloads back into NAL units grouped by access unit.
// Output messages carry the RTP timestamp in b_meta1 and the marker in bit 0 of b_meta2.
//
// Threads: one packer belongs to one filter and is used on its ticker's thread only.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_filter.h"

struct H264Packer {
  MSQueue nalus;     // NAL units of the access unit being collected
  msgb* fragment;    // FU-A unit under reassembly
  int payload_limit;
  uint32_t last_ts;
  uint8_t mode;
  uint8_t aggregation;
  int fragment_size;  // bytes gathered in the fragment
  int queued_size;    // bytes of NAL units queued for the access unit
};

void h264_packer_init(H264Packer* p);
H264Packer* h264_packer_new();
void h264_packer_uninit(H264Packer* p);
void h264_packer_destroy(H264Packer* p);
void h264_packer_set_mode(H264Packer* p, int mode);
void h264_packer_enable_aggregation(H264Packer* p, bool on);
// Consumes every NAL unit of |nalus| (header byte first, no start code).
void h264_packer_pack(H264Packer* p, MSQueue* nalus, MSQueue* out, uint32_t ts);
// Consumes one received payload; complete access units' NAL units go to |out|.
void h264_packer_unpack(H264Packer* p, msgb* m, MSQueue* out);
