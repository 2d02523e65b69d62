# Fuzz targets of the UI kit: the rich text markup reader (with the label's layout of what it read).
zuna_fuzzer(fuzz_ui_markup_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_markup_reader_fuzz.cpp DEPS zuna_ui)
