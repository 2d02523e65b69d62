# The local store: SQLite from Debian, linked into the application library.
find_package(SQLite3 REQUIRED)
target_link_libraries(zuna_app PUBLIC SQLite::SQLite3)
