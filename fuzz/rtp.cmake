# RTP stack fuzzers: message-block operations and incoming RTP/RTCP datagrams.
zuna_fuzzer(rtp_msgb_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_msgb_fuzzer.cpp DEPS kwvoip_rtp)
zuna_fuzzer(rtp_packet_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_packet_fuzzer.cpp DEPS kwvoip_rtp)
