# The development HTTP API server (devserver/http/onair_server.py, Python 3 standard library) and
# the C++ helper that tests use to start it and read what it received.
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
add_library(zuna_devserver_http STATIC ${CMAKE_CURRENT_SOURCE_DIR}/http/onair_server_process.cpp)
target_include_directories(zuna_devserver_http PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zuna_devserver_http PUBLIC nlohmann_json::nlohmann_json PRIVATE CURL::libcurl)
target_compile_definitions(zuna_devserver_http PRIVATE
  ZUNA_ONAIR_SERVER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/http/onair_server.py")
zuna_warnings(zuna_devserver_http)
# The group scripts on the shared SQLite file: creation, query, hand-over, rename, removal, photo,
# a reply held before its change, and the deletion notices for the signalling server.
if(ZUNA_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME devserver.GroupScripts
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/group_scripts_session.py
                   ${CMAKE_CURRENT_SOURCE_DIR}/http/onair_server.py)
  set_tests_properties(devserver.GroupScripts PROPERTIES TIMEOUT 120 LABELS peer)
  # The feedback script: HTTPS only, the password against the stored hash, the form's bounds, the
  # answer's number, and the stored list without the password.
  add_test(NAME devserver.FeedbackScript
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/feedback_script_session.py
                   ${CMAKE_CURRENT_SOURCE_DIR}/http/onair_server.py)
  set_tests_properties(devserver.FeedbackScript PROPERTIES TIMEOUT 120 LABELS peer)
endif()

# The server's connections send with Nagle's algorithm off (replies on kept-alive connections do
# not wait for the client's delayed ACK).
if(ZUNA_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME devserver.HttpServerSockets
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/http_server_sockets_test.py
                   ${CMAKE_CURRENT_SOURCE_DIR}/http/onair_server.py)
  set_tests_properties(devserver.HttpServerSockets PROPERTIES TIMEOUT 60)
endif()

# getrwtservice.php names the walkie-talkie server where it runs (--rwt-server, /_dev/rwt-server).
if(ZUNA_BUILD_TESTS)
  add_test(NAME devserver.HttpNamesTheWalkieServer
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/rwt_server_place_test.py
                   ${CMAKE_CURRENT_SOURCE_DIR}/http/onair_server.py)
  set_tests_properties(devserver.HttpNamesTheWalkieServer PROPERTIES TIMEOUT 60)
endif()
