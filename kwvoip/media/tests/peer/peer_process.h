// The media tests start their peer programs (GStreamer through Python) as the RTP tests do.
#pragma once

#include "kwvoip/rtp/tests/peer/peer_process.h"

namespace mstest {
using rtptest::PeerProcess;
}  // namespace mstest
