# Fuzz target of the web pages' HTML reader, its link resolution and line wrapping.
zuna_fuzzer(fuzz_web_html_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_html_reader_fuzz.cpp DEPS zuna_ui)
