# The settings pages: cleaning data against a bare walk, stat and unlink; the mood broadcast to
# online friends against sending the same messages alone.
zuna_bench(zuna_settings_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_bench.cpp DEPS zuna_settings_pages)
