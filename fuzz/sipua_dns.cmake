# The SIP user agent's server location: NAPTR and SRV answers read from the network.
zuna_fuzzer(sipua_dns_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/sipua_dns_fuzzer.cpp DEPS kwvoip_sipua)
