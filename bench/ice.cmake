# ICE transport: gathering, time to negotiated state, packets per second.
zuna_bench(ice_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_bench.cpp
                             ${PROJECT_SOURCE_DIR}/kwvoip/ice/tests/harness/ice_peer.cpp
           DEPS kwvoip_ice)
