# The file manager over 2,000 files beside libvips making and reading the same thumbnails.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_BENCH_HOME_VIPS REQUIRED IMPORTED_TARGET vips)
zuna_bench(zuna_home_files_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/home_files_bench.cpp
           DEPS zuna_home PkgConfig::ZUNA_BENCH_HOME_VIPS)
