# The JSON login exchange over HTTPS against the development server, beside Debian's curl posting
# the same form to the same server.
if(TARGET zuna_devserver_http)
  zuna_bench(zuna_service_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_login_bench.cpp
             DEPS zuna_service zuna_devserver_http)
endif()
