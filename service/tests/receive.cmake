# The receive path against the development servers (the signalling server in-process, the HTTP
# API server as a process on loopback): its own binary, labelled "peer". The upload tests send
# through the console's sendfile and read its messages listing, as a person does.
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_receive_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/receive/*.cpp)
  zuna_test(zuna_receive_peer_tests SOURCES ${zuna_receive_peer_sources}
    DEPS zuna_service zuna_cli_chat zuna_devserver_http zuna_signal_server LABELS peer)
endif()

# Two people chat on two zuna consoles in pseudo-terminals through the development servers
# (started by the test on free loopback ports).
if(ZUNA_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME service.TwoConsolesChatThroughTheDevServers
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/receive/two_consoles_session.py
                   $<TARGET_FILE:zuna> $<TARGET_FILE:zuna-signal-server>
                   ${PROJECT_SOURCE_DIR}/devserver/http/onair_server.py)
  set_tests_properties(service.TwoConsolesChatThroughTheDevServers PROPERTIES TIMEOUT 600 LABELS peer)
endif()
