# The call engine's SDP path: libosip2 parse, reading into a media description, offer/answer
# both ways and writing the answer, on arbitrary text.
zuna_fuzzer(core_sdp_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_sdp_fuzzer.cpp DEPS kwvoip_core)
