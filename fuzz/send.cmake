# The upload scripts' replies as the send path reads them.
zuna_fuzzer(send_upload_reply_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/send_upload_reply_fuzz.cpp
  DEPS zuna_service)
