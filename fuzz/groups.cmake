# The group query reply's reader.
zuna_fuzzer(fuzz_groups_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/groups_reply_fuzz.cpp DEPS zuna_groups)
