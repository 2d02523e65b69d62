# Text metrics of 1,000 chat bubble texts in mixed scripts beside ICU's line breaking alone of the
# same texts. Target: at most 2 times.
zuna_bench(zuna_ui_text_metrics_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_text_metrics_bench.cpp DEPS zuna_ui)
