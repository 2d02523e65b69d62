# The message parser (210 texts, 810 and 860 JSON commands) on a temporary store.
zuna_fuzzer(receive_parse_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/receive_parse_fuzz.cpp
  DEPS zuna_service)
