# Video: 640 × 480 and 1280 × 720 encode + decode through MSX264Enc -> packer -> unpacker ->
# MSH264Dec against bare x264 + libavcodec with the same parameters; the packetizer alone.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_BENCH_VIDEO REQUIRED IMPORTED_TARGET x264 libavcodec libavutil)
zuna_bench(video_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_bench.cpp DEPS kwvoip_media PkgConfig::ZUNA_BENCH_VIDEO)
