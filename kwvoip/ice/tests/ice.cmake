# The ICE tests share the two-agent harness with the namespace harness program.
if(TARGET kwvoip_ice_tests)
  target_sources(kwvoip_ice_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/harness/ice_peer.cpp)
  add_executable(ice_peer_harness ${CMAKE_CURRENT_LIST_DIR}/harness/ice_peer.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/harness/ice_peer_main.cpp)
  target_link_libraries(ice_peer_harness PRIVATE kwvoip_ice kwvoip_ice_testing)
  target_link_libraries(kwvoip_ice_tests PRIVATE kwvoip_ice_testing)
  zuna_warnings(ice_peer_harness)
  add_dependencies(kwvoip_ice_tests ice_peer_harness)
  target_compile_definitions(kwvoip_ice_tests PRIVATE
    ICE_PEER_HARNESS="$<TARGET_FILE:ice_peer_harness>"
    ICE_TURN_CONFIG="${CMAKE_CURRENT_LIST_DIR}/turnserver-ice.conf")
endif()
# Tests with real peers (coturn, NAT namespaces): their own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB ice_peer_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  zuna_test(kwvoip_ice_peer_tests SOURCES ${ice_peer_test_sources} DEPS kwvoip_ice kwvoip_ice_testing LABELS peer)
  add_dependencies(kwvoip_ice_peer_tests ice_peer_harness)
  target_compile_definitions(kwvoip_ice_peer_tests PRIVATE
    ICE_PEER_HARNESS="$<TARGET_FILE:ice_peer_harness>"
    ICE_TURN_CONFIG="${CMAKE_CURRENT_LIST_DIR}/turnserver-ice.conf")
endif()
