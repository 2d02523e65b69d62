# The reply splitters of the user-list calls (moods, nicknames, photo versions, groups, look-ups).
zuna_fuzzer(fuzz_service_user_lists SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_user_lists_fuzz.cpp DEPS zuna_service)
