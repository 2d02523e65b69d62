# Start-up wiring that needs a network namespace of its own (ip netns, root): its own binary,
# labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_app_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  zuna_test(zuna_app_peer_tests SOURCES ${zuna_app_peer_sources} DEPS zuna_app LABELS peer)
  target_include_directories(zuna_app_peer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
# zuna_signal_server is defined later (devserver/); the name resolves when the build is generated.
if(TARGET zuna_app_peer_tests)
  target_link_libraries(zuna_app_peer_tests PRIVATE zuna_signal_server)
endif()
