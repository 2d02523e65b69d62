# The Socket.IO client: websocketpp (header-only, C++11 standard library mode, no Boost) over
# Asio TCP and OpenSSL.
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
file(GLOB zuna_video_socketio_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/socketio/*.cpp
  ${CMAKE_CURRENT_LIST_DIR}/convert/*.cpp ${CMAKE_CURRENT_LIST_DIR}/webrtc/fake_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webrtc/rtc_peer_connection_factory.cpp)
target_sources(zuna_video PRIVATE ${zuna_video_socketio_sources})
target_compile_definitions(zuna_video PUBLIC _WEBSOCKETPP_CPP11_STL_)
target_link_libraries(zuna_video PUBLIC nlohmann_json::nlohmann_json PRIVATE OpenSSL::SSL OpenSSL::Crypto)
# websocketpp 0.8's headers do not compile as C++20 (template-ids on constructors and destructors).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/socketio/socket_io_client.cpp PROPERTIES
  COMPILE_OPTIONS -std=c++17 SKIP_UNITY_BUILD_INCLUSION ON)
# The "gst" WebRTC back end: GStreamer's webrtcbin (gstreamer1.0-plugins-bad, gstreamer1.0-nice),
# libnice for the ICE agent's local addresses, the media engine's camera pattern.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_GST_WEBRTC REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0
                  gstreamer-app-1.0 nice)
target_sources(zuna_video PRIVATE ${CMAKE_CURRENT_LIST_DIR}/webrtc/gst_engine.cpp)
target_link_libraries(zuna_video PRIVATE PkgConfig::ZUNA_GST_WEBRTC kwvoip_media)
target_compile_definitions(zuna_video PRIVATE ZUNA_HAVE_GST_WEBRTC)
# The H.264 picture path (avvideo/): x264 for the encoder, libavcodec for the display layer.
pkg_check_modules(ZUNA_AVVIDEO REQUIRED IMPORTED_TARGET x264 libavcodec libavutil)
file(GLOB zuna_video_avvideo_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/avvideo/*.cpp)
target_sources(zuna_video PRIVATE ${zuna_video_avvideo_sources})
target_link_libraries(zuna_video PRIVATE PkgConfig::ZUNA_AVVIDEO)
# The screen-sharing room and the window pictures it sends (screen/).
file(GLOB zuna_video_screen_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/screen/*.cpp)
target_sources(zuna_video PRIVATE ${zuna_video_screen_sources})
target_link_libraries(zuna_video PUBLIC kwvoip_media)
