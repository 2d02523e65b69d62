# The timeline reply reader and the post rows' heights against plain splits and text metrics.
zuna_bench(zuna_timeline_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/timeline_bench.cpp DEPS zuna_groups)
