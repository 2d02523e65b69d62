# Video RTP benchmarks: pacing gaps per level, the frame assembler's throughput against the
# default head release, the retransmission round trip.
zuna_bench(rtp_video_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_video_bench.cpp
  DEPS kwvoip_rtp_testing benchmark::benchmark_main)
