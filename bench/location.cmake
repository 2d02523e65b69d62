# The friend map's per-pair work (datum conversion of both positions plus the ellipsoidal
# distance) beside a plain haversine distance of the same pairs. Target: at most 3 times.
zuna_bench(zuna_location_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/location_bench.cpp DEPS zuna_utils)
