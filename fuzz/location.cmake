# Fuzz targets of location sharing: the agreement text a friend sends and the friend-position
# reply of the HTTP API.
zuna_fuzzer(fuzz_location_texts SOURCES ${CMAKE_CURRENT_LIST_DIR}/location_texts_fuzz.cpp DEPS zuna_service)
