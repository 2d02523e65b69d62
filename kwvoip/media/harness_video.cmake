# zuna-video-call: one side of a video call (with its audio) per process, for people and for the
# two-process video tests, with the call harness standing in for the call engine.
add_executable(zuna-video-call ${CMAKE_CURRENT_LIST_DIR}/harness/video_call_main.cpp)
target_link_libraries(zuna-video-call PRIVATE kwvoip_media kwvoip_rtp_testing kwvoip_ice_testing)
zuna_warnings(zuna-video-call)
