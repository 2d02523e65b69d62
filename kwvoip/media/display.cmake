# The display stand-in writes PNG snapshots with libvips.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_MEDIA_VIPS REQUIRED IMPORTED_TARGET vips)
target_link_libraries(kwvoip_media PRIVATE PkgConfig::ZUNA_MEDIA_VIPS)
