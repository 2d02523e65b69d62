# Feedback sent from the problem page to the support account's thanks stored, against the
# development HTTP API over HTTPS, beside a bare libcurl HTTPS POST of the same form plus one
# message insert. Target: at most 1.5 times.
if(TARGET zuna_devserver_http)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZUNA_BENCH_FEEDBACK_CURL REQUIRED IMPORTED_TARGET libcurl)
  zuna_bench(zuna_feedback_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/feedback_bench.cpp
             DEPS zuna_settings_pages zuna_devserver_http PkgConfig::ZUNA_BENCH_FEEDBACK_CURL)
endif()
