# Walkie-talkie: Speex coding of a 48 s talk through AudioWriter beside libspeex alone at the same
# settings (target at most 1.2 times).
if(TARGET zuna_voice)
  zuna_bench(zuna_walkie_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/walkie_bench.cpp DEPS zuna_voice)
endif()
