# Video fuzzers: the RFC 3984 unpacker with the H.264 decoder's bitstream building (through
# the decoder's external-decoding path, so every access unit is rebuilt without decoding).
# The older codecs' payload parsers (RFC 4629, RFC 2190, RFC 2435, Snow's size word, MPEG-4's
# config) in front of their libavcodec decoders; the first input byte picks the decoder.
zuna_fuzzer(h264_packer_unpack SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_h264_unpack_fuzzer.cpp DEPS kwvoip_media)
zuna_fuzzer(video_payload_parsers SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_payload_fuzzer.cpp DEPS kwvoip_media)
