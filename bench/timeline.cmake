# The timeline reply reader and the post rows' heights against plain splits and text metrics.
zuna_bench(zuna_timeline_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/timeline_bench.cpp DEPS zuna_groups)
# The timeline against the development HTTP API: a 20-post read laid out by its page against the
# read request alone, and a 9-photo post against libvips encoding the photos plus 9 parallel
# uploads through HttpTool.
if(TARGET zuna_devserver_http)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZUNA_BENCH_TIMELINE_VIPS REQUIRED IMPORTED_TARGET vips-cpp)
  zuna_bench(zuna_timeline_server_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/timeline_server_bench.cpp
             DEPS zuna_groups zuna_devserver_http PkgConfig::ZUNA_BENCH_TIMELINE_VIPS)
endif()
