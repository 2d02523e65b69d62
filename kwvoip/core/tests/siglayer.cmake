# Tests of the signalling layer: they reuse the user agent's test helpers (peer processes, raw
# UDP peer, sipp servers) and the ICE tests' peer (a real transport through the C interface); sipp scenarios and peer configurations are found under tests/siglayer.
if(TARGET kwvoip_core_tests)
  target_sources(kwvoip_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../sipua/tests/sipua_test_support.cpp)
  target_sources(kwvoip_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../ice/tests/harness/ice_peer.cpp)
  target_link_libraries(kwvoip_core_tests PRIVATE kwvoip_ice_testing)
  target_include_directories(kwvoip_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../sipua/tests
                                                       ${CMAKE_CURRENT_LIST_DIR}/../../ice/tests/harness)
  target_compile_definitions(kwvoip_core_tests PRIVATE SIPUA_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}/siglayer"
                                                       SIGLAYER_SIPUA_PEERS="${CMAKE_CURRENT_LIST_DIR}/../../sipua/tests/peers")
  set(SIGLAYER_DISCOVERED_GLOB "${CMAKE_CURRENT_BINARY_DIR}/kwvoip_core_tests*_tests.cmake")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/siglayer/labels.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/siglayer_labels.cmake @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/siglayer_labels.cmake)
endif()
