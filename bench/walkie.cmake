# Walkie-talkie: Speex coding of a 48 s talk through AudioWriter beside libspeex alone at the same
# settings (target at most 1.2 times); 1,073-byte audio frames relayed by the walkie-talkie server
# beside the signalling server relaying same-size frames (at least its rate); mouth-to-ear time of
# a talk A -> server -> B beside the 500 ms batch interval plus a 450/460 round trip (at most 3.5
# times: playback starts on a later batch).
if(TARGET zuna_voice AND TARGET zuna_walkie_server)
  zuna_bench(zuna_walkie_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/walkie_bench.cpp DEPS zuna_voice zuna_walkie_server)
endif()
