# Images are decoded and scaled with libvips (C++ API).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_VIPS REQUIRED IMPORTED_TARGET vips-cpp)
target_link_libraries(zuna_photos PRIVATE PkgConfig::ZUNA_VIPS)
