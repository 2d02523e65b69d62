# Frame build + open throughput.
zuna_bench(channel_frame_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/channel_frame_bench.cpp
  DEPS zuna_channel)
