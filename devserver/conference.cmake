# The development conference server (devserver/conference): rooms joined as SIP calls through the
# signalling layer, mixed by the media engine's conference filter, with a loopback control port
# for the HTTP API server's conference scripts. The call harness stands in for the call engine
# around the RTP sessions.
if(TARGET kwvoip_rtp_testing AND TARGET kwvoip_core)
  add_library(zuna_conference_server STATIC ${CMAKE_CURRENT_SOURCE_DIR}/conference/conference_server.cpp)
  target_include_directories(zuna_conference_server PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zuna_conference_server PUBLIC kwvoip_core kwvoip_media kwvoip_rtp_testing)
  zuna_warnings(zuna_conference_server)
  add_executable(zuna-conference-server ${CMAKE_CURRENT_SOURCE_DIR}/conference/main.cpp)
  target_link_libraries(zuna-conference-server PRIVATE zuna_conference_server)
  zuna_warnings(zuna-conference-server)
endif()
# The HTTP API server's conference scripts in front of a stand-in control port: the roster, the
# phone-leg checks (TLS, the user's password, the access password, openssl-enciphered fields) and
# the hang-up.
if(ZUNA_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME devserver.ConferenceScripts
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/conference_scripts_session.py
                   ${CMAKE_CURRENT_SOURCE_DIR}/http/onair_server.py)
  set_tests_properties(devserver.ConferenceScripts PROPERTIES TIMEOUT 120 LABELS peer)
endif()
