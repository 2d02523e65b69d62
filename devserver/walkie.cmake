# The development walkie-talkie server: a library for in-process tests and the zuna-walkie-server
# program. Its frame walk is its own (walkie/frames.cpp); the command cipher and the user table
# are the signalling server's.
add_library(zuna_walkie_server STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/walkie/frames.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/walkie/server.cpp)
target_include_directories(zuna_walkie_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zuna_walkie_server PUBLIC zuna_signal_server zuna_platform)
zuna_warnings(zuna_walkie_server)

add_executable(zuna-walkie-server ${CMAKE_CURRENT_SOURCE_DIR}/walkie/main.cpp)
target_link_libraries(zuna-walkie-server PRIVATE zuna_walkie_server)
zuna_warnings(zuna-walkie-server)

if(TARGET zuna_devserver_tests)
  target_link_libraries(zuna_devserver_tests PRIVATE zuna_walkie_server)
endif()
# The walkie-talkie client's tests run it against the in-process server.
if(TARGET zuna_voice_tests)
  target_link_libraries(zuna_voice_tests PRIVATE zuna_walkie_server)
endif()
