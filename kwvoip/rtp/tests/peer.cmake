# Interop tests against GStreamer (started by the tests on 127.0.0.1): label "peer".
file(GLOB kwvoip_rtp_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
zuna_test(kwvoip_rtp_peer_tests SOURCES ${kwvoip_rtp_peer_sources} DEPS kwvoip_rtp_testing LABELS peer TIMEOUT 60)
if(TARGET kwvoip_rtp_peer_tests)
  target_compile_definitions(kwvoip_rtp_peer_tests PRIVATE
    RTP_GST_PEER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/peer/gst_peer.py")
endif()
