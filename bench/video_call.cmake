# Video calls between two zuna-video-call processes: latency (camera stamp to display) and CPU
# at 640 x 480 against bare x264 + libavcodec on the same pictures.
if(TARGET zuna-video-call)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZUNA_BENCH_VIDEO_CALL REQUIRED IMPORTED_TARGET x264 libavcodec libavutil)
  zuna_bench(video_call_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_call_bench.cpp
    DEPS kwvoip_media PkgConfig::ZUNA_BENCH_VIDEO_CALL zuna_test_peer)
  add_dependencies(video_call_bench zuna-video-call)
  target_compile_definitions(video_call_bench PRIVATE VIDEO_CALL_BIN="$<TARGET_FILE:zuna-video-call>")
  # The same latency between two zuna programs, when the call benches' programs are built.
  if(TARGET zuna_bench_call_programs)
    target_link_libraries(video_call_bench PRIVATE zuna_bench_call_programs)
    add_dependencies(video_call_bench zuna)
    target_compile_definitions(video_call_bench PRIVATE ZUNA_BIN="$<TARGET_FILE:zuna>")
  endif()
endif()
