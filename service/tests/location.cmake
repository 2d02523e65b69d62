# Own location, sharing and the friend map: unit tests (fake location source, manual clock) and
# the sharing exchange against the development HTTP API server (its own binary, labelled "peer").
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_location_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/location/*.cpp)
  zuna_test(zuna_location_tests SOURCES ${zuna_location_sources} DEPS zuna_service)
  file(GLOB zuna_location_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/location_peer/*.cpp)
  zuna_test(zuna_location_peer_tests SOURCES ${zuna_location_peer_sources}
    DEPS zuna_service zuna_devserver_http LABELS peer)
endif()
