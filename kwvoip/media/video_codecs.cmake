# The video codec and picture libraries: x264, libavcodec, libavutil and libswscale (Debian).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_X264 REQUIRED IMPORTED_TARGET x264)
pkg_check_modules(ZUNA_LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
target_link_libraries(kwvoip_media PRIVATE PkgConfig::ZUNA_X264 PkgConfig::ZUNA_LIBAV)
if(TARGET kwvoip_media_tests)
  target_link_libraries(kwvoip_media_tests PRIVATE PkgConfig::ZUNA_LIBAV)
endif()
