# Interop tests with sox and GStreamer, started by the tests on 127.0.0.1: label "peer".
file(GLOB kwvoip_media_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
zuna_test(kwvoip_media_peer_tests SOURCES ${kwvoip_media_peer_sources}
  DEPS kwvoip_media kwvoip_rtp_testing LABELS peer TIMEOUT 120)
if(TARGET kwvoip_media_peer_tests)
  target_compile_definitions(kwvoip_media_peer_tests PRIVATE
    MS_GST_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/peer/gst_media_peer.py")
endif()
