# Tests of the SIP user agent: scenario files are found from the source tree; tests that start
# sipp, dnsmasq or kamailio carry the label peer.
if(TARGET kwvoip_sipua_tests)
  target_compile_definitions(kwvoip_sipua_tests PRIVATE SIPUA_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
endif()
