# The players read movie and sound files with libavformat and libavcodec, and convert pictures
# with libswscale.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_UI_MEDIA REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
target_link_libraries(zuna_ui PRIVATE PkgConfig::ZUNA_UI_MEDIA)
