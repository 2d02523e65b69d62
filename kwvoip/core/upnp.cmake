# UPnP port mapping links Debian's miniupnpc; its tests start miniupnpd in network namespaces.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
target_link_libraries(kwvoip_core PUBLIC zuna_platform PRIVATE PkgConfig::MINIUPNPC)
# The gateway tests start real peers (miniupnpd, a STUN responder) in namespaces they create.
zuna_test(kwvoip_core_upnp_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/upnp/upnp_gateway_test.cpp
  DEPS kwvoip_core
  LABELS peer
  TIMEOUT 90)
