# The development servers with the client (label peer): the HTTP API server and the
# zuna-signal-server program share a user table and a configuration file; the application's
# services start against them.
zuna_test(zuna_wire_peer_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/wire/wire_devservers_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/wire/wire_stranger_test.cpp
  DEPS zuna_app zuna_channel zuna_devserver_http
  LABELS peer
  TIMEOUT 90)
if(TARGET zuna_wire_peer_tests)
  add_dependencies(zuna_wire_peer_tests zuna-signal-server)
  target_compile_definitions(zuna_wire_peer_tests PRIVATE
    ZUNA_SIGNAL_SERVER_BINARY="$<TARGET_FILE:zuna-signal-server>")
endif()
