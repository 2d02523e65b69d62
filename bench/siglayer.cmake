# The signalling layer under sipp call load beside the user agent answering through its API alone.
zuna_bench(siglayer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/siglayer_bench.cpp DEPS kwvoip_core zuna_bench_sip_peers)
