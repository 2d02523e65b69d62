# Tests of the SIP user agent: scenario files are found from the source tree; discovered tests
# named SipuaPeer.*, SipuaCall.* and SipuaDnsmasq.* start sipp, dnsmasq or kamailio and get the
# label peer.
if(TARGET kwvoip_sipua_tests)
  target_compile_definitions(kwvoip_sipua_tests PRIVATE SIPUA_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
  set(SIPUA_DISCOVERED_GLOB "${CMAKE_CURRENT_BINARY_DIR}/kwvoip_sipua_tests*_tests.cmake")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sipua_labels.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/sipua_labels.cmake @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/sipua_labels.cmake)
endif()
