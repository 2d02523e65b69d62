# Fuzz targets of the video rooms' signalling: the Socket.IO packet readers.
zuna_fuzzer(fuzz_socketio_packet SOURCES ${CMAKE_CURRENT_LIST_DIR}/socketio_packet_fuzz.cpp DEPS zuna_video)
