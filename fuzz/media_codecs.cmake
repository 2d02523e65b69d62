# The speech decoders fed arbitrary payloads: the AMR-NB frame walk, the speex bit reader and
# opus packets with arbitrary sequence numbers (gap concealment included).
zuna_fuzzer(media_codecs_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_codecs_fuzzer.cpp DEPS kwvoip_media)
