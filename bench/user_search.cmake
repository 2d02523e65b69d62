# The directory search's 1,000-user reply read, filtered and shown (a screen of result rows),
# against pugixml parsing the reply alone.
find_package(pugixml REQUIRED)
zuna_bench(user_search_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_search_bench.cpp DEPS zuna_contacts pugixml::pugixml SQLite::SQLite3)
