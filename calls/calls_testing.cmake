# The recording stand-in of the VoIP library (calls/testing/) for the tests of call control and of
# the application that drives it.
if(ZUNA_BUILD_TESTS)
  add_library(zuna_calls_testing STATIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/recording_voip.cpp)
  target_include_directories(zuna_calls_testing PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zuna_calls_testing PUBLIC zuna_calls kwvoip_core)
  zuna_warnings(zuna_calls_testing)
  target_link_libraries(zuna_calls_tests PRIVATE zuna_calls_testing)
endif()
