# STUN message codec: whatever the parser accepts re-encodes and parses again.
zuna_fuzzer(stun_msg_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/stun_msg_parse_fuzzer.cpp DEPS kwvoip_rtp)
