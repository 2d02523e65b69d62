# Audio calls between two zuna-audio-call processes on 127.0.0.1: mouth-to-ear delay of a click
# against the configured playout target, and the CPU time of a call against bare encoding and
# decoding of the same audio.
if(TARGET zuna-audio-call)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_CALL_OPUS REQUIRED IMPORTED_TARGET opus)
  zuna_bench(media_audio_stream_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_audio_stream_bench.cpp
             DEPS kwvoip_media PkgConfig::BENCH_CALL_OPUS)
  add_dependencies(media_audio_stream_bench zuna-audio-call)
  target_compile_definitions(media_audio_stream_bench PRIVATE AUDIO_CALL_BIN="$<TARGET_FILE:zuna-audio-call>")
endif()
