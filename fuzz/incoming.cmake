# The offline-message list reader, and the push payload and web-call link readers.
zuna_fuzzer(offline_list_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/offline_list_fuzz.cpp
  DEPS zuna_service)
zuna_fuzzer(push_payload_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/push_payload_fuzz.cpp
  DEPS zuna_app)
