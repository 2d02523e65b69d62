# The login screen's exchange with the development HTTP API server (a real process on loopback):
# its own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_account_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  zuna_test(zuna_account_peer_tests SOURCES ${zuna_account_peer_sources}
    DEPS zuna_account zuna_devserver_http LABELS peer)
endif()
if(TARGET zuna_account_peer_tests)
  target_compile_options(zuna_account_peer_tests PRIVATE -Wno-missing-field-initializers)
endif()
