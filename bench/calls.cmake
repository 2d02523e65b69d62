# Call control: the engine bridge's iterate step while three calling threads poll, beside the idle
# core's step.
zuna_bench(calls_iterate_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/calls_iterate_bench.cpp DEPS zuna_calls)
