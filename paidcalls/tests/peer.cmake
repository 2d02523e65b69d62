# The second currency against the development HTTP API's exchange-rate stand-in (a real server
# process on loopback): its own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_paidcalls_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  zuna_test(zuna_paidcalls_peer_tests SOURCES ${zuna_paidcalls_peer_sources}
    DEPS zuna_paidcalls zuna_devserver_http LABELS peer)
endif()
