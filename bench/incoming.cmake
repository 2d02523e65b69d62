# A call request's 700→730 round trip beside a message's 200→230, through the development
# signalling server on loopback.
if(TARGET zuna_signal_server)
  zuna_bench(incoming_call_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/incoming_call_bench.cpp
    DEPS zuna_channel zuna_signal_server)
endif()
