# Frame build + open throughput.
zuna_bench(channel_frame_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/channel_frame_bench.cpp
  DEPS zuna_channel)

# 1,000 messages A→B through the development signalling server on loopback.
if(TARGET zuna_signal_server)
  zuna_bench(channel_signal_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/channel_signal_bench.cpp
    DEPS zuna_channel zuna_signal_server)
endif()
