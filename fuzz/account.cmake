# Fuzz targets of the account screens' readers: the sign-up and SMS replies of the HTTP API and
# the region list files.
zuna_fuzzer(fuzz_account_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_replies_fuzz.cpp DEPS zuna_account)
