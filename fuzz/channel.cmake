# The signalling frame reader fed arbitrary bytes in arbitrary pieces.
zuna_fuzzer(channel_frame_reader_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/channel_frame_reader_fuzz.cpp
  DEPS zuna_channel)
