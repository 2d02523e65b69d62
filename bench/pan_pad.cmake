# The pan pad of a video call between two zuna programs: a press to the peer's move command beside
# a text between the same programs (bench/call_setup_programs.*).
if(TARGET zuna_bench_call_programs)
  zuna_bench(pan_pad_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pan_pad_bench.cpp DEPS zuna_bench_call_programs)
  add_dependencies(pan_pad_bench zuna)
  target_compile_definitions(pan_pad_bench PRIVATE ZUNA_BIN="$<TARGET_FILE:zuna>")
endif()
