# Two-process calls with the zuna-audio-call program, and GStreamer as one side; sox makes and
# measures the WAV files. Peers run on 127.0.0.1 and are started by the tests: label "peer".
# Each side must keep up with the clock (a media engine that falls behind drops audio), so each
# suite takes six of ctest's slots: a side starved of CPU leaves gaps in its recording, which a
# tone detector then hears as two tones.
if(ZUNA_BUILD_TESTS AND TARGET zuna-audio-call)
  file(GLOB kwvoip_media_call_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/call/*.cpp)
  zuna_test(kwvoip_media_call_tests SOURCES ${kwvoip_media_call_sources}
    DEPS kwvoip_media LABELS peer TIMEOUT 180 PROCESSORS 6)
  add_dependencies(kwvoip_media_call_tests zuna-audio-call)
  target_compile_definitions(kwvoip_media_call_tests PRIVATE
    AUDIO_CALL_BIN="$<TARGET_FILE:zuna-audio-call>"
    GST_MEDIA_PEER="${CMAKE_CURRENT_LIST_DIR}/peer/gst_media_peer.py"
    GST_DTMF_FILE="${CMAKE_CURRENT_LIST_DIR}/call/gst_dtmf_file.py")
endif()
