# The development SIP server (kamailio with devserver/kamailio/zuna_dev.cfg): the launcher that
# tests use (zuna_devserver_sip_testing) and its own test with the HTTP API server (label peer).
if(ZUNA_BUILD_TESTS)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  add_library(zuna_devserver_sip_testing STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/sip/dev_sip_server.cpp)
  target_include_directories(zuna_devserver_sip_testing PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zuna_devserver_sip_testing PUBLIC zuna_test_peer)
  target_compile_definitions(zuna_devserver_sip_testing PRIVATE
    ZUNA_DEV_SIP_CONFIG="${CMAKE_CURRENT_SOURCE_DIR}/kamailio/zuna_dev.cfg")
  zuna_warnings(zuna_devserver_sip_testing)

  zuna_test(zuna_devsip_peer_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/sip/dev_sip_server_test.cpp
    DEPS zuna_devserver_sip_testing zuna_devserver_http CURL::libcurl OpenSSL::Crypto
    LABELS peer
    TIMEOUT 120)
  if(TARGET zuna_devsip_peer_tests AND TARGET zuna-core)
    add_dependencies(zuna_devsip_peer_tests zuna-core)
    target_compile_definitions(zuna_devsip_peer_tests PRIVATE ZUNA_CORE_BINARY="$<TARGET_FILE:zuna-core>")
  endif()
endif()
