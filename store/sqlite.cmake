# The local store: SQLite from Debian; the settings store's values are JSON.
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json REQUIRED)
target_link_libraries(zuna_store PUBLIC SQLite::SQLite3 nlohmann_json::nlohmann_json)
