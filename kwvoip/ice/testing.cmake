# What ties the test call harness to real ICE transports (the call engine's part of the glue).
file(GLOB kwvoip_ice_testing_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/testing/*.cpp)
zuna_library(kwvoip_ice_testing SOURCES ${kwvoip_ice_testing_sources}
  PUBLIC_DEPS kwvoip_ice kwvoip_rtp_testing)
