# Text metrics of 1,000 chat bubble texts in mixed scripts beside ICU's line breaking alone of the
# same texts. Target: at most 2 times.
zuna_bench(zuna_ui_text_metrics_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_text_metrics_bench.cpp DEPS zuna_ui)
# The dump of a 500-row table scrolled a screen at a time beside formatting the same lines from
# plain records. Target: at most 3 times.
zuna_bench(zuna_ui_table_dump_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_table_dump_bench.cpp DEPS zuna_ui)
