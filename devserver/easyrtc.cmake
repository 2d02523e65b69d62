# The video-room servers (devserver/easyrtc, Node.js with the npm packages its package-lock.json
# pins, installed by scripts/bootstrap.sh) and the C++ helper that tests use to start them.
if(ZUNA_BUILD_TESTS OR ZUNA_BUILD_BENCH)
  add_library(zuna_devserver_easyrtc STATIC ${CMAKE_CURRENT_SOURCE_DIR}/easyrtc/easyrtc_process.cpp)
  target_include_directories(zuna_devserver_easyrtc PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zuna_devserver_easyrtc PRIVATE zuna_test_peer)
  target_compile_definitions(zuna_devserver_easyrtc PRIVATE
    ZUNA_EASYRTC_DIR="${CMAKE_CURRENT_SOURCE_DIR}/easyrtc")
  zuna_warnings(zuna_devserver_easyrtc)
endif()
