# A status change NOTIFYing every subscriber at the cap through the core, beside the user agent
# sending the same in-dialog NOTIFYs through its API alone (sipp watchers answer both).
zuna_bench(presence_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/presence_bench.cpp DEPS kwvoip_core zuna_bench_sip_peers)
target_compile_definitions(presence_bench PRIVATE PRESENCE_BENCH_DIR="${CMAKE_CURRENT_LIST_DIR}")
