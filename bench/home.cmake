# The home pages against the development server, each beside a bare libcurl anchor in the same
# run: device status of 1,000 devices, and a switch turned on until its new state shows.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_BENCH_HOME_CURL REQUIRED IMPORTED_TARGET libcurl)
zuna_bench(zuna_home_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/home_bench.cpp
           DEPS zuna_home zuna_devserver_http PkgConfig::ZUNA_BENCH_HOME_CURL)
