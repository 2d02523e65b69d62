# Tests of the web widgets and request classes that talk to the development HTTP server (a real
# process on loopback): their own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_widgets_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  zuna_test(zuna_widgets_peer_tests SOURCES ${zuna_widgets_peer_sources}
    DEPS zuna_widgets zuna_devserver_http LABELS peer)
endif()
if(TARGET zuna_widgets_peer_tests)
  target_compile_definitions(zuna_widgets_peer_tests PRIVATE ZUNA_WEB_DIR="${PROJECT_SOURCE_DIR}/devserver/http/web")
  find_package(OpenSSL REQUIRED)
  target_link_libraries(zuna_widgets_peer_tests PRIVATE OpenSSL::Crypto)
endif()
