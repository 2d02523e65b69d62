# Speech codecs: encode + decode CPU per second of audio through the filters against the bare
# library calls on the same frames and settings (opus 20/40/80 ms, speex nb/wb, AMR modes 2/5/6).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_BENCH_OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(ZUNA_BENCH_SPEEX REQUIRED IMPORTED_TARGET speex)
pkg_check_modules(ZUNA_BENCH_AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
zuna_bench(media_codecs_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_codecs_bench.cpp
  DEPS kwvoip_media PkgConfig::ZUNA_BENCH_OPUS PkgConfig::ZUNA_BENCH_SPEEX PkgConfig::ZUNA_BENCH_AMRNB)
