# The conference server's mixing CPU per participant (3 and 6 zuna-core callers in a room) against
# one side of as many zuna-core two-party calls with the same codec.
if(TARGET zuna-conference-server AND TARGET zuna-core)
  zuna_bench(conference_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/conference_bench.cpp DEPS zuna_bench_sip_peers)
  target_include_directories(conference_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(conference_bench zuna-conference-server zuna-core)
  target_compile_definitions(conference_bench PRIVATE ZUNA_CONFERENCE_BIN="$<TARGET_FILE:zuna-conference-server>"
                                                      ZUNA_CORE_BIN="$<TARGET_FILE:zuna-core>")
endif()
