# Fuzz targets of the HTTP replies and the photo decoder.
zuna_fuzzer(fuzz_http_image_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_image_decode_fuzz.cpp DEPS zuna_photos)
zuna_fuzzer(fuzz_http_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_reply_fuzz.cpp DEPS zuna_http zuna_service)
