# The web page path (loader, HTML reader, lines shown) and the drawing canvas, each beside an
# anchor of the bare libraries in the same run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_BENCH_WEB_LIBS REQUIRED IMPORTED_TARGET libxml-2.0 cairo libcurl)
zuna_bench(zuna_web_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_bench.cpp
           DEPS zuna_widgets zuna_devserver_http PkgConfig::ZUNA_BENCH_WEB_LIBS)
