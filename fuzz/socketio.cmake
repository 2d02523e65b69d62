# Fuzz targets of the video rooms' signalling: the Socket.IO packet readers.
zuna_fuzzer(fuzz_socketio_packet SOURCES ${CMAKE_CURRENT_LIST_DIR}/socketio_packet_fuzz.cpp DEPS zuna_video)
# ... and the signalling messages' reader.
zuna_fuzzer(fuzz_signaling_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/signaling_message_fuzz.cpp DEPS zuna_video)
