# Voice memos: AMR encoding of a 49 s clip through AudioWriter (ring, thread, meter, file) beside
# opencore-amr alone on the same samples (target at most 1.2 times); MP3 conversion of a 60 s
# recording through MQRecorder beside libmp3lame alone at the same settings (at most 1.15 times).
if(TARGET zuna_voice)
  zuna_bench(zuna_voice_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_bench.cpp DEPS zuna_voice)
endif()
# Memo delivery: a memo's Done on the chat page's overlay until the friend has downloaded it,
# beside `sendfile` of the same bytes (target at most 1.2 times).
if(TARGET zuna_voice AND TARGET zuna_cli_chat AND TARGET zuna_devserver_http AND TARGET zuna_signal_server)
  zuna_bench(zuna_voice_delivery_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_delivery_bench.cpp
    DEPS zuna_voice zuna_service zuna_messaging zuna_cli_chat zuna_devserver_http zuna_signal_server)
endif()
