# SIP over TLS beside UDP and TCP: calls through kamailio to a sipp UAS, handshakes against
# openssl s_server (beside openssl s_time), and the first REGISTER with digest.
zuna_bench(sipua_tls_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sipua_tls_bench.cpp DEPS kwvoip_sipua zuna_bench_sip_peers)
target_compile_definitions(sipua_tls_bench PRIVATE
  SIPUA_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/kwvoip/sipua/tests"
  SIPUA_TLS_KAMAILIO_CFG="${CMAKE_CURRENT_LIST_DIR}/sipua_tls_kamailio.cfg")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(sipua_tls_bench PRIVATE -Wno-writable-strings)
endif()
