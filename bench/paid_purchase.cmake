# A credit package bought from the rates page (the button tapped to the thanks popup) against the
# development HTTP API, beside one bare libcurl POST of the same receipt report to the same server.
# Target: at most 3 times. Release, one run: 51.6 ms beside 44.2 ms, 1.17 times.
if(TARGET zuna_devserver_http)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZUNA_BENCH_PURCHASE_LIBS REQUIRED IMPORTED_TARGET libcurl)
  zuna_bench(zuna_paid_purchase_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_purchase_bench.cpp
             DEPS zuna_paidcalls zuna_devserver_http PkgConfig::ZUNA_BENCH_PURCHASE_LIBS)
endif()
