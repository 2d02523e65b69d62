# The SIP user agent's answers to challenges: WWW-Authenticate values and AKA nonces through the
# header builders, the credential code and the challenge cache.
zuna_fuzzer(sipua_auth_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/sipua_auth_fuzzer.cpp DEPS kwvoip_sipua)
