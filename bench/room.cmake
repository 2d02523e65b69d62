# The video rooms' signalling round trip beside npm socket.io-client (node) through the
# development EasyRTC server.
zuna_bench(zuna_room_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_bench.cpp DEPS zuna_video zuna_devserver_easyrtc)
target_include_directories(zuna_room_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(zuna_room_bench PRIVATE
  ZUNA_ROOM_BENCH_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/room_cmd_roundtrip.js"
  ZUNA_EASYRTC_MODULES="${PROJECT_SOURCE_DIR}/devserver/easyrtc/node_modules")
# Socket open to first remote picture beside headless chromium joining chromium.
zuna_bench(zuna_room_chromium_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_chromium_bench.cpp DEPS zuna_video zuna_devserver_easyrtc)
target_include_directories(zuna_room_chromium_bench PRIVATE ${PROJECT_SOURCE_DIR})
# CPU of a program in a four-member mesh room beside bare GStreamer decoders and an encoder.
zuna_bench(zuna_room_cpu_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_rooms_cpu_bench.cpp DEPS zuna_video zuna_devserver_easyrtc)
target_include_directories(zuna_room_cpu_bench PRIVATE ${PROJECT_SOURCE_DIR})
# CPU of one received stream beside decoding the same VP8 file.
zuna_bench(zuna_room_receive_cpu_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_receive_cpu_bench.cpp DEPS zuna_video)
target_include_directories(zuna_room_receive_cpu_bench PRIVATE ${PROJECT_SOURCE_DIR})
pkg_check_modules(ZUNA_BENCH_GST_WEBRTC REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0)
target_link_libraries(zuna_room_receive_cpu_bench PRIVATE PkgConfig::ZUNA_BENCH_GST_WEBRTC)
