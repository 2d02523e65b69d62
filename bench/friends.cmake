# The friends' status refresh: 5,000 friends asked for in 80-index batches by the presence service
# through the development signalling server, beside the same 63 queries and answers sent and
# awaited on the channel alone.
if(TARGET zuna_signal_server)
  zuna_bench(zuna_friends_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/friends_status_bench.cpp
             DEPS zuna_store zuna_channel zuna_signal_server)
endif()
