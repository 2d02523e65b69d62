# The send path through the development servers: texts to delivered beside the raw 200 -> 230
# loop, the chat page's send beside the service's, and a 20 MB upload through the service beside
# curl -F.
if(TARGET zuna_devserver_http AND TARGET zuna_signal_server)
  zuna_bench(send_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_bench.cpp
    DEPS zuna_service zuna_messaging zuna_devserver_http zuna_signal_server)
endif()
