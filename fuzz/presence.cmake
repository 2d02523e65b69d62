# The presence reader: status keywords and the document dialect of arbitrary NOTIFY bodies, and
# the writer fed the arbitrary text as entity.
zuna_fuzzer(presence_reader_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/presence_reader_fuzzer.cpp DEPS kwvoip_core)
