# Audio processing filters: cost of one 20 ms block at 16 kHz through MSSpeexEC (plain and with
# speexdsp's canceller), MSEqualizer (128 taps, and its tap recomputation), MSConf with three
# pins and MSToneDetector.
zuna_bench(media_audio_filters_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_audio_filters_bench.cpp DEPS kwvoip_media)
