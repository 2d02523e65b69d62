# GStreamer as the H.264 peer of the video tests (the peer binary is built by peer.cmake).
if(TARGET kwvoip_media_peer_tests)
  target_compile_definitions(kwvoip_media_peer_tests PRIVATE
    MS_GST_VIDEO_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/peer/gst_video_peer.py")
endif()
