// Codec support answered without the filter registry, for the codecs always built in.
#pragma once

// 1 for "PCMU" and "PCMA" (any case); 0 otherwise. The speech codecs (opus, speex, AMR) are
// answered by the registry once ms_init has registered their filters.
int ms_codec_library_supported(const char* encoding);
