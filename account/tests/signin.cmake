# Google (and Facebook) sign-up: the derived credential and URL routing as unit tests, the flows
# against the development HTTP API server in their own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_signin_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/signin/*.cpp)
  zuna_test(zuna_signin_tests SOURCES ${zuna_signin_sources} DEPS zuna_account)
  file(GLOB zuna_signin_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/signin_peer/*.cpp)
  zuna_test(zuna_signin_peer_tests SOURCES ${zuna_signin_peer_sources}
    DEPS zuna_account zuna_devserver_http LABELS peer)
endif()
if(TARGET zuna_signin_peer_tests)
  # Designated initializers leave the other members at their defaults on purpose.
  target_compile_options(zuna_signin_peer_tests PRIVATE -Wno-missing-field-initializers)
endif()
# The program: Google sign-up at the console against the development HTTP server (started by the
# test on free loopback ports), then a position and the friend map in the screen dump.
if(ZUNA_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME account.ConsoleGoogleSignUpAndFriendMap
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/console_signin_session.py
                   $<TARGET_FILE:zuna> ${PROJECT_SOURCE_DIR}/devserver/http/onair_server.py)
  set_tests_properties(account.ConsoleGoogleSignUpAndFriendMap PROPERTIES TIMEOUT 300 LABELS peer)
endif()
# The program on a tablet: the sign-up board's landscape background after turning, Register's flip
# in the screen dump, and the Facebook feed invitation (development HTTP server on free loopback
# ports, started by the test).
if(ZUNA_BUILD_TESTS)
  add_test(NAME account.ConsoleTabletRegisterBoardAndInvite
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/console_tablet_board_session.py
                   $<TARGET_FILE:zuna> ${PROJECT_SOURCE_DIR}/devserver/http/onair_server.py)
  set_tests_properties(account.ConsoleTabletRegisterBoardAndInvite PROPERTIES TIMEOUT 300 LABELS peer)
endif()
