# Calls of the call core with real peers: set-up time beside baresip -> baresip, CPU of an opus call
# between two zuna-core processes beside libopus, concurrent PCMU calls to sipp and their loss
# beside baresip pairs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CALLS_BENCH_OPUS REQUIRED IMPORTED_TARGET opus)
zuna_bench(callcore_calls_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/callcore_calls_bench.cpp
  DEPS kwvoip_core zuna_bench_baresip PkgConfig::CALLS_BENCH_OPUS)
add_dependencies(callcore_calls_bench zuna-core)
target_compile_definitions(callcore_calls_bench PRIVATE ZUNA_CORE_BIN="$<TARGET_FILE:zuna-core>")
