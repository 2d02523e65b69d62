# The file manager's picture thumbnails are made with libvips.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_HOME_VIPS REQUIRED IMPORTED_TARGET vips)
target_link_libraries(zuna_home PRIVATE PkgConfig::ZUNA_HOME_VIPS)
