# The SIP user agent's incoming path: parse, match to a transaction or dialog, dispatch.
zuna_fuzzer(sipua_incoming_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/sipua_incoming_fuzzer.cpp DEPS kwvoip_sipua)
