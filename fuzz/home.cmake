# Fuzz targets of the home pages: the device status reply and the smart switch status reply.
zuna_fuzzer(fuzz_home_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/home_replies_fuzz.cpp DEPS zuna_home)
