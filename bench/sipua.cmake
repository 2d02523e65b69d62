# The SIP user agent under sipp load: OPTIONS (against our agent and against kamailio) and calls
# (against our agent and against sipp's own UAS), and closed loops beside sipp, kamailio and baresip.
zuna_bench(sipua_load_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sipua_load_bench.cpp DEPS kwvoip_sipua zuna_bench_baresip)
target_compile_definitions(sipua_load_bench PRIVATE
  SIPUA_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/kwvoip/sipua/tests"
  SIPUA_KAMAILIO_CFG="${CMAKE_CURRENT_LIST_DIR}/sipua_kamailio.cfg")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(sipua_load_bench PRIVATE -Wno-writable-strings)
endif()
