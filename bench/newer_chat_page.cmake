# The newer chat page opened on 10,000 stored messages (10 rows, date lines, heights), against
# SQLite's own query of those rows on a connection per query.
find_package(SQLite3 REQUIRED)
zuna_bench(newer_chat_page_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/newer_chat_page_bench.cpp DEPS zuna_messaging SQLite::SQLite3)
