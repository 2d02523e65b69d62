# The signalling frame reader fed arbitrary bytes in arbitrary pieces.
zuna_fuzzer(channel_frame_reader_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/channel_frame_reader_fuzz.cpp
  DEPS zuna_channel)
# The server's command texts through the channel's own reader (login reply, call requests).
zuna_fuzzer(channel_signal_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/channel_signal_fuzz.cpp
  DEPS zuna_channel)
