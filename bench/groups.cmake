# The group creation picker's list against ICU transliterating the same names alone, a refresh of
# 500 members against nlohmann and the same inserts, and the group
# list's load and layout against the store's query alone.
zuna_bench(zuna_groups_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/groups_bench.cpp DEPS zuna_groups)
