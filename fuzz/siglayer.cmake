# The signalling layer's readers of received messages (Via address, origin, local test, Replaces,
# challenge realm) on arbitrary text.
zuna_fuzzer(siglayer_request_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/siglayer_request_fuzzer.cpp DEPS kwvoip_core)
