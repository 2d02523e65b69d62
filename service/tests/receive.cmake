# The receive path against the development servers (the signalling server in-process, the HTTP
# API server as a process on loopback): its own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_receive_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/receive/*.cpp)
  zuna_test(zuna_receive_peer_tests SOURCES ${zuna_receive_peer_sources}
    DEPS zuna_service zuna_devserver_http zuna_signal_server LABELS peer)
endif()
