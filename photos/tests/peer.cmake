# Photo downloads from the development HTTP API server (a real process on loopback): their own
# binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_photos_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  zuna_test(zuna_photos_peer_tests SOURCES ${zuna_photos_peer_sources}
    DEPS zuna_photos zuna_devserver_http LABELS peer)
endif()
if(TARGET zuna_photos_peer_tests)
  # Designated initializers leave the other members at their defaults on purpose.
  target_compile_options(zuna_photos_peer_tests PRIVATE -Wno-missing-field-initializers)
endif()
