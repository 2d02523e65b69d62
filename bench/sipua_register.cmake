# Digest registrations per second through our user agent and through sipp as UAC, against the
# same kamailio registrar in the same run.
zuna_bench(sipua_register_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sipua_register_bench.cpp DEPS kwvoip_sipua zuna_bench_sip_peers)
target_compile_definitions(sipua_register_bench PRIVATE
  SIPUA_KAMAILIO_AUTH_CFG="${PROJECT_SOURCE_DIR}/kwvoip/sipua/tests/peers/kamailio.cfg"
  SIPUA_REGISTER_UAC="${CMAKE_CURRENT_LIST_DIR}/sipua_register_uac.xml")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(sipua_register_bench PRIVATE -Wno-writable-strings)
endif()
