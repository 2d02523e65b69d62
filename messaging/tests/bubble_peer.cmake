# Bubble cells against the development HTTP API server (a process on loopback): downloads the
# cells start. Its own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_bubble_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  zuna_test(zuna_bubble_peer_tests SOURCES ${zuna_bubble_peer_sources}
    DEPS zuna_messaging zuna_devserver_http LABELS peer)
endif()
