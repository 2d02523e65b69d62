# Video fuzzers: the RFC 3984 unpacker with the H.264 decoder's bitstream building (through
# the decoder's external-decoding path, so every access unit is rebuilt without decoding).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_FUZZ_LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
set(_media ${PROJECT_SOURCE_DIR}/kwvoip/media)
zuna_fuzzer(h264_packer_unpack
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_h264_unpack_fuzzer.cpp ${_media}/h264_packer.cpp ${_media}/ms_h264_dec.cpp
    ${_media}/ms_picture.cpp ${_media}/ms_devices.cpp ${_media}/ms_filter.cpp ${_media}/ms_event_queue.cpp
    ${_media}/ms_list.cpp
  DEPS kwvoip_rtp PkgConfig::ZUNA_FUZZ_LIBAV)
target_include_directories(h264_packer_unpack PRIVATE ${PROJECT_SOURCE_DIR})
# The older codecs' payload parsers (RFC 4629, RFC 2190, RFC 2435, Snow's size word, MPEG-4's
# config) in front of their libavcodec decoders; the first input byte picks the decoder.
zuna_fuzzer(video_payload_parsers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_payload_fuzzer.cpp ${_media}/ms_ffmpeg_video.cpp ${_media}/ms_picture.cpp
    ${_media}/ms_devices.cpp ${_media}/ms_filter.cpp ${_media}/ms_event_queue.cpp ${_media}/ms_list.cpp
  DEPS kwvoip_rtp PkgConfig::ZUNA_FUZZ_LIBAV)
target_include_directories(video_payload_parsers PRIVATE ${PROJECT_SOURCE_DIR})
