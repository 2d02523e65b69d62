# The application's tests drive call control over the recording stand-in of the VoIP library.
if(TARGET zuna_app_tests)
  target_link_libraries(zuna_app_tests PRIVATE zuna_calls_testing)
endif()
