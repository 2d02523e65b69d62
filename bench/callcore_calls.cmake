# Calls of the call core with real peers: set-up time beside baresip -> baresip, CPU of an opus call
# between two zuna-core processes beside libopus, concurrent PCMU calls to sipp and their loss
# beside baresip pairs.
# Release, load 3-11 on 15 cores, ratios of the same run: CPU per call beside baresip, PCMU 0.84 and
# 0.89 times; opus 1.22-1.44 times beside baresip's own opus application (CELT for the tone, where
# ours, the voice-over-IP application at 16 kHz, codes SILK), 0.78-0.80 times beside baresip in the
# voice-over-IP application. Concurrent PCMU calls held 60 s: both reach the ramp's last step, 256
# calls (zuna-core 0.001 % lost, baresip 0 %), 1.0 times.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CALLS_BENCH_OPUS REQUIRED IMPORTED_TARGET opus)
zuna_bench(callcore_calls_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/callcore_calls_bench.cpp
  DEPS kwvoip_core zuna_bench_baresip PkgConfig::CALLS_BENCH_OPUS)
add_dependencies(callcore_calls_bench zuna-core)
target_compile_definitions(callcore_calls_bench PRIVATE ZUNA_CORE_BIN="$<TARGET_FILE:zuna-core>")
