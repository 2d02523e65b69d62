# Two people at the zuna console (sign-up to the main shell; password reset by SMS code, then the
# login) against the development HTTP server, started by the test on free loopback ports.
if(ZUNA_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME account.ConsoleSignUpAndPasswordReset
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/console_account_session.py
                   $<TARGET_FILE:zuna> ${PROJECT_SOURCE_DIR}/devserver/http/onair_server.py
                   ${PROJECT_SOURCE_DIR}/account/resources/englishRegionList.plist)
  set_tests_properties(account.ConsoleSignUpAndPasswordReset PROPERTIES TIMEOUT 300 LABELS peer)
endif()
