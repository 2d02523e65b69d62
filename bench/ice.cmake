# ICE transport: gathering, time to negotiated state, packets per second.
zuna_bench(ice_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_bench.cpp
                             ${PROJECT_SOURCE_DIR}/kwvoip/ice/tests/harness/ice_peer.cpp
           DEPS kwvoip_ice kwvoip_ice_testing)
# RTP over ICE through the RTP sessions of two harness calls.
zuna_bench(ice_rtp_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ice_rtp_bench.cpp
           DEPS kwvoip_ice_testing)
