# Two-process video calls with the zuna-video-call program: loopback, ICE, GStreamer as the
# sender, and 10 % loss between two network namespaces the test makes. Peers are started by the
# tests: label "peer".
if(ZUNA_BUILD_TESTS AND TARGET zuna-video-call)
  file(GLOB kwvoip_media_videocall_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/videocall/*.cpp)
  zuna_test(kwvoip_media_videocall_tests SOURCES ${kwvoip_media_videocall_sources}
    DEPS kwvoip_media LABELS peer TIMEOUT 400)
  add_dependencies(kwvoip_media_videocall_tests zuna-video-call)
  target_compile_definitions(kwvoip_media_videocall_tests PRIVATE
    VIDEO_CALL_BIN="$<TARGET_FILE:zuna-video-call>"
    GST_VIDEO_PEER="${CMAKE_CURRENT_LIST_DIR}/peer/gst_video_peer.py")
endif()
