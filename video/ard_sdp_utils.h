// The video codec preference applied to every session description of the rooms.
#pragma once

#include <string>

#include "video/webrtc/rtc_types.h"

class ARDSDPUtils {
 public:
  // |description| with |codec|'s payload number moved to the front of the m=video line; the same
  // text when there is no video line, no rtpmap of the codec, or a video line of under 4 parts.
  static RTCSessionDescription descriptionForDescriptionPreferredVideoCodec(const RTCSessionDescription& description,
                                                                            const std::string& codec);
};
