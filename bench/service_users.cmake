# The user-list reload over 5,000 friends rows beside the friends-table read alone.
zuna_bench(zuna_service_users_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_users_bench.cpp DEPS zuna_service)
