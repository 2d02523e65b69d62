# The home pages against the development HTTP API server (a real server process on loopback):
# their own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_home_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  zuna_test(zuna_home_peer_tests SOURCES ${zuna_home_peer_sources}
    DEPS zuna_home zuna_devserver_http LABELS peer)
endif()
