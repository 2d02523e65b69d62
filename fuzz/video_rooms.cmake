# The mesh and broadcast rooms fed server messages (join acknowledgements and "easyrtcCmd").
zuna_fuzzer(fuzz_video_rooms SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_rooms_fuzz.cpp DEPS zuna_video)
