# The services' wiring (app_services, wire_*): the application library uses the signalling
# channel and the UPnP port mapping.
target_link_libraries(zuna_app PUBLIC zuna_channel kwvoip_core)
