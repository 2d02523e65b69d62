# RTP stack benchmarks: message blocks and the pool, scheduler tick accuracy, the receive path.
zuna_bench(rtp_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_msgb_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/rtp_sched_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rtp_recv_bench.cpp
  DEPS kwvoip_rtp benchmark::benchmark_main)
