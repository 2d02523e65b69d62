zuna_fuzzer(paidcalls_dialled_number_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/paidcalls_dialled_number_fuzz.cpp
  DEPS zuna_paidcalls)
