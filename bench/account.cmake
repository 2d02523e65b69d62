# The region picker's list loading: the Chinese list with its transliterated section titles
# against reading the property list alone.
zuna_bench(zuna_account_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_bench.cpp DEPS zuna_account)
target_compile_definitions(zuna_account_bench PRIVATE
  ZUNA_ACCOUNT_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/account/resources")
