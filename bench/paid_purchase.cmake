# A credit package bought from the rates page (the button tapped to the thanks popup) against the
# development HTTP API, beside one bare libcurl POST of the same receipt report to the same server.
# Target: at most 1.5 times. Release, one run with the receipt checked at the store's
# /verifyReceipt on the way: 20.9 ms beside 19.4 ms, 1.08 times (again: 17.4 beside 16.3,
# 1.07; 14.1 beside 12.6, 1.12).
if(TARGET zuna_devserver_http)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZUNA_BENCH_PURCHASE_LIBS REQUIRED IMPORTED_TARGET libcurl)
  zuna_bench(zuna_paid_purchase_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_purchase_bench.cpp
             DEPS zuna_paidcalls zuna_devserver_http PkgConfig::ZUNA_BENCH_PURCHASE_LIBS)
endif()
