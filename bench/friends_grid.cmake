# The tablet's friends grid opened over 5,000 stored friends (list, count, first screen) beside
# the friends table's read alone.
zuna_bench(zuna_friends_grid_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/friends_grid_bench.cpp DEPS zuna_contacts)
