# Received 1 kB texts: dispatch, parse and store, beside the store's received-message insert alone.
zuna_bench(receive_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/receive_bench.cpp DEPS zuna_service)
