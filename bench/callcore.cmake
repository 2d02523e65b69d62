# Call core: STUN parsing of a Binding response beside libnice's STUN validation on the same bytes;
# a commit-to-registered digest registration through the core beside sipp at the same kamailio.
zuna_bench(callcore_stun_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/callcore_stun_bench.cpp DEPS kwvoip_rtp kwvoip_ice)
zuna_bench(callcore_register_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/callcore_register_bench.cpp DEPS kwvoip_core zuna_bench_sip_peers)
target_compile_definitions(callcore_register_bench PRIVATE
  CALLCORE_KAMAILIO_CFG="${PROJECT_SOURCE_DIR}/kwvoip/sipua/tests/peers/kamailio.cfg"
  CALLCORE_REGISTER_UAC="${CMAKE_CURRENT_LIST_DIR}/sipua_register_uac.xml")
