# The local store: 10,000 messages (and a 1,000-message conversation) through the facade against
# one connection and one transaction.
zuna_bench(store_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp DEPS zuna_store)
