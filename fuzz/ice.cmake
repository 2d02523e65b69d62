# The SDP ICE line reader of the ICE transport.
zuna_fuzzer(ice_sdp_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_sdp_fuzzer.cpp DEPS kwvoip_ice)
