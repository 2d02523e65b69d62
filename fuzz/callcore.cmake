# The call core's ENUM answers: DNS NAPTR messages from the network into SIP URIs.
zuna_fuzzer(callcore_enum_answer_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/callcore_enum_answer_fuzzer.cpp DEPS kwvoip_core)
