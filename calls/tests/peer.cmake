# The engine bridge with the real call core against the development SIP server (kamailio) and the
# HTTP API server that writes its digests, and two zuna-core programs calling each other through
# it: its own binary, labelled "peer".
if(ZUNA_BUILD_TESTS)
  file(GLOB zuna_calls_peer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/peer/*.cpp)
  zuna_test(zuna_calls_peer_tests SOURCES ${zuna_calls_peer_sources}
    DEPS zuna_calls zuna_devserver_sip_testing zuna_devserver_http
    LABELS peer
    TIMEOUT 120
    # Two call cores count each other's packets as they come: a starved one falls behind.
    PROCESSORS 3)
  if(TARGET zuna_calls_peer_tests AND TARGET zuna-core)
    add_dependencies(zuna_calls_peer_tests zuna-core)
    target_compile_definitions(zuna_calls_peer_tests PRIVATE ZUNA_CORE_BIN="$<TARGET_FILE:zuna-core>")
  endif()
endif()
