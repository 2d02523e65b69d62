# The payment history page opened on 10,000 payments (the store read, the table filled and its
# visible rows made) beside the same SELECT of every row through bare sqlite3 on the same file.
# Target: at most 1.5 times. Release, one run with typed rows: page 8.80 ms, store read 8.34 ms,
# bare SELECT 9.39 ms (0.94 and 0.89 times). Again, on a busier machine: page 12.0 ms, store read
# 13.6 ms, bare SELECT 15.6 ms (0.77 and 0.88 times).
zuna_bench(zuna_paid_history_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_history_bench.cpp DEPS zuna_paidcalls zuna_store)
