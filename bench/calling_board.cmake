# The call screen's teardown from the End tap beside the engine's destruction and one message
# insert alone (ratio of the two in one run).
zuna_bench(calling_board_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/calling_board_bench.cpp
  DEPS zuna_calls)
