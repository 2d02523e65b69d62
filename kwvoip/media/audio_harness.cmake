# zuna-audio-call: one side of an audio call per process (a person's tool and the end-to-end
# tests' peer), with the call harness standing in for the call engine.
add_executable(zuna-audio-call ${CMAKE_CURRENT_LIST_DIR}/harness/audio_call_main.cpp)
target_link_libraries(zuna-audio-call PRIVATE kwvoip_media kwvoip_rtp_testing kwvoip_ice_testing)
zuna_warnings(zuna-audio-call)
