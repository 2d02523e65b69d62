# The timeline read reply and its field decoding.
zuna_fuzzer(fuzz_timeline_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/timeline_reply_fuzz.cpp DEPS zuna_groups)
