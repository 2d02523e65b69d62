# Reply readers and the photo path.
zuna_bench(zuna_http_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp DEPS zuna_photos zuna_http)
