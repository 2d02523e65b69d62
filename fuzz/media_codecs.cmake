# The speech decoders fed arbitrary payloads: the AMR-NB frame walk, the speex bit reader and
# opus packets with arbitrary sequence numbers (gap concealment included).
set(_media ${PROJECT_SOURCE_DIR}/kwvoip/media)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_FUZZ_OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(ZUNA_FUZZ_SPEEX REQUIRED IMPORTED_TARGET speex)
pkg_check_modules(ZUNA_FUZZ_AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
zuna_fuzzer(media_codecs_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_codecs_fuzzer.cpp ${_media}/ms_opus.cpp ${_media}/ms_speex.cpp
    ${_media}/ms_amr.cpp ${_media}/ms_filter.cpp ${_media}/ms_event_queue.cpp ${_media}/ms_list.cpp
    ${_media}/ms_bufferizer.cpp ${_media}/ms_concealer.cpp ${_media}/ms_ticker.cpp ${_media}/codec_library.cpp
  DEPS kwvoip_rtp PkgConfig::ZUNA_FUZZ_OPUS PkgConfig::ZUNA_FUZZ_SPEEX PkgConfig::ZUNA_FUZZ_AMRNB)
target_include_directories(media_codecs_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
