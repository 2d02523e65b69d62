# The call core's tests named CorePeer* start real peers (kamailio, dnsmasq, coturn): label peer.
if(TARGET kwvoip_core_tests)
  set(CALLCORE_DISCOVERED_GLOB "${CMAKE_CURRENT_BINARY_DIR}/kwvoip_core_tests*_tests.cmake")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/callcore/labels.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/callcore_labels.cmake @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/callcore_labels.cmake)
endif()
# The tool tests run the zuna-core program (defined by ../zuna_core.cmake, read after this file).
if(TARGET kwvoip_core_tests)
  add_dependencies(kwvoip_core_tests zuna-core)
  target_compile_definitions(kwvoip_core_tests PRIVATE ZUNA_CORE_BIN="$<TARGET_FILE:zuna-core>")
endif()
