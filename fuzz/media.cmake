# Media engine fuzzers: the file player's WAV header reader and playback.
zuna_fuzzer(media_wav_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_wav_fuzzer.cpp DEPS kwvoip_media)
