# The call engine's SDP path: parse, read, incoming offer/answer and writing the answer, beside
# libosip2's bare parse of the same text.
zuna_bench(core_sdp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_sdp_bench.cpp DEPS kwvoip_core)
