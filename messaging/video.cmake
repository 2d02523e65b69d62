# The chat page's movie export and thumbnails: libavformat, libavcodec (libx264 and AAC),
# libswscale and libswresample (Debian's FFmpeg libraries).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_MOVIE REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
target_link_libraries(zuna_messaging PRIVATE PkgConfig::ZUNA_MOVIE)
if(TARGET zuna_messaging_tests)
  # The tests read the exported movies back with libavformat.
  target_link_libraries(zuna_messaging_tests PRIVATE PkgConfig::ZUNA_MOVIE)
endif()
