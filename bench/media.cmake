# Media engine: ticker wake-up error against a bare sleep loop; CPU per frame of the WAV ->
# G.711 -> RTP -> WAV graph against the same work as a plain loop; the G.711 codec alone.
zuna_bench(media_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp DEPS kwvoip_media kwvoip_rtp_testing)
