# The video stream's outside input: the back camera's Y4M file.
zuna_fuzzer(video_camera_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_camera_file_fuzzer.cpp DEPS kwvoip_media)
