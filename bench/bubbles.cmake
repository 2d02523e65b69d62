# Bubbles: the bubble data of 1,000 stored texts beside the three ICU detectors alone on the same
# texts (target at most 3 times); 200 bubble cells laid out beside 200 plain labels of the same
# texts fitted with the same metrics (target at most 4 times).
zuna_bench(zuna_bubbles_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bubbles_bench.cpp DEPS zuna_messaging)
