# The development signalling server: a library for in-process tests and the zuna-signal-server
# program. It shares no codec code with the client (its own frame code in signal/codec.cpp).
# Users come from memory, a text file, or the HTTP API server's SQLite table (PBKDF2 hashes
# checked with OpenSSL).
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
add_library(zuna_signal_server STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/signal/codec.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/signal/server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/signal/user_table.cpp)
target_include_directories(zuna_signal_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zuna_signal_server PUBLIC zuna_platform PRIVATE SQLite::SQLite3 OpenSSL::Crypto)
zuna_warnings(zuna_signal_server)

add_executable(zuna-signal-server ${CMAKE_CURRENT_SOURCE_DIR}/signal/main.cpp)
target_link_libraries(zuna-signal-server PRIVATE zuna_signal_server)
zuna_warnings(zuna-signal-server)

# The signal_* tests drive the client channel against the in-process server.
if(TARGET zuna_devserver_tests)
  target_link_libraries(zuna_devserver_tests PRIVATE zuna_signal_server zuna_channel)
endif()
if(TARGET zuna_devserver_tests)
  target_link_libraries(zuna_devserver_tests PRIVATE SQLite::SQLite3)
endif()
# The client's frame vectors, found from any working directory.
if(TARGET zuna_devserver_tests)
  target_compile_definitions(zuna_devserver_tests PRIVATE
    ZUNA_FRAME_VECTORS="${PROJECT_SOURCE_DIR}/channel/tests/vectors/frames.txt")
endif()
