# Readers of the configuration file and of stored setting values.
zuna_fuzzer(prefs_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/prefs_fuzz.cpp DEPS zuna_platform)
