# The call harness that RTP, ICE and media tests drive (a stand-in for the call engine).
file(GLOB kwvoip_rtp_testing_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/testing/*.cpp)
zuna_library(kwvoip_rtp_testing SOURCES ${kwvoip_rtp_testing_sources}
  PUBLIC_DEPS kwvoip_rtp zuna_platform)
