# The timeline pages against the development HTTP API server (a real server process on loopback,
# HTTPS with its test CA): their own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_groups_timeline_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/timeline_*.cpp)
  zuna_test(zuna_groups_timeline_peer_tests SOURCES ${zuna_groups_timeline_peer_sources}
    DEPS zuna_groups zuna_devserver_http LABELS peer)
endif()
