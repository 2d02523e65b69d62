# The development HTTP API scripts read back through the client's HTTP tool, reply readers and
# command-body conversions (a real server process on loopback): their own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_service_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  zuna_test(zuna_service_peer_tests SOURCES ${zuna_service_peer_sources}
    DEPS zuna_service zuna_devserver_http LABELS peer)
endif()
if(TARGET zuna_service_peer_tests)
  # Designated initializers leave the other members at their defaults on purpose.
  target_compile_options(zuna_service_peer_tests PRIVATE -Wno-missing-field-initializers)
endif()
