// Whether the codec libraries linked into the media engine can both encode and decode an
// encoding: the registry's answer for the speech codecs whose filters are not registered yet.
#pragma once

// 1 for "PCMU" and "PCMA", and for "opus", "speex" and "AMR" when their library creates an
// encoder and a decoder; 0 otherwise. Case-insensitive.
int ms_codec_library_supported(const char* encoding);
