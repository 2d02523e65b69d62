// Whether the media engine can both encode and decode an encoding, answered from the codec
// libraries until the filter registry answers it.
#pragma once

// 1 for "PCMU" and "PCMA", and for "opus", "speex" and "AMR" when their library creates an
// encoder and a decoder; 0 otherwise. Case-insensitive.
int ms_filter_codec_supported(const char* encoding);
