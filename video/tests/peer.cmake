# Tests of the Socket.IO client and the EasyRTC signalling client against the node servers of
# devserver/easyrtc (real processes on loopback): their own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_video_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  zuna_test(zuna_video_peer_tests SOURCES ${zuna_video_peer_sources}
    DEPS zuna_video zuna_devserver_easyrtc LABELS peer)
endif()
if(TARGET zuna_video_peer_tests)
  # The gst back end's test reads GStreamer's state.
  target_link_libraries(zuna_video_peer_tests PRIVATE PkgConfig::ZUNA_GST_WEBRTC kwvoip_media)
endif()
