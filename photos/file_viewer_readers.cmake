# The file viewer's video reader: libavformat, libavcodec and libswscale.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_VIEWER_MOVIE REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
target_link_libraries(zuna_photos PRIVATE PkgConfig::ZUNA_VIEWER_MOVIE)
if(TARGET zuna_photos_tests)
  # The reader tests write PNG chunks with their CRCs.
  target_link_libraries(zuna_photos_tests PRIVATE z)
endif()
