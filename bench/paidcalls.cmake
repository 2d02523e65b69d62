# Rate look-up of dialled numbers: rule A, the country row and the rate of the call class, beside
# a plain longest-prefix scan of the same numbers over the 132 calling codes. Target: at most 2
# times. And the paid-call log's fetchHistory on 100,000 rows beside the same SELECT through bare
# sqlite3 on the same file. Target: at most 1.3 times.
zuna_bench(zuna_paidcalls_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/paidcalls_bench.cpp DEPS zuna_paidcalls zuna_store)
