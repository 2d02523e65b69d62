# Media engine fuzzers: the file player's WAV header reader and playback. Built from the
# sources it needs, so it links only the RTP stack beside them.
set(_media ${PROJECT_SOURCE_DIR}/kwvoip/media)
zuna_fuzzer(media_wav_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_wav_fuzzer.cpp ${_media}/ms_wav.cpp ${_media}/ms_file_player.cpp
    ${_media}/ms_filter.cpp ${_media}/ms_event_queue.cpp ${_media}/ms_list.cpp
  DEPS kwvoip_rtp)
target_include_directories(media_wav_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
