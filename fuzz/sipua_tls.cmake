# SIP over TCP and TLS: the stream framer, fed bytes cut at arbitrary points.
zuna_fuzzer(sipua_stream_framer_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/sipua_stream_framer_fuzzer.cpp
            DEPS kwvoip_sipua)
