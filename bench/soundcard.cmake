# Sound card and ICE checks: one render slice of the virtual card (playback read, capture block,
# the card's lock both ways) and one signed Binding request answered by MSIce.
zuna_bench(soundcard_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/soundcard_bench.cpp DEPS kwvoip_media kwvoip_rtp_testing)
