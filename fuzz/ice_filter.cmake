# MSIce: received STUN packets (requests, answers, indications) against a full check list.
zuna_fuzzer(ice_filter_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_filter_fuzzer.cpp DEPS kwvoip_media)
