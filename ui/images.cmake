# Bundle pictures and animated pictures are read with libvips; the bundle is resources/images.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_UI_VIPS REQUIRED IMPORTED_TARGET vips)
target_link_libraries(zuna_ui PRIVATE PkgConfig::ZUNA_UI_VIPS)
target_compile_definitions(zuna_ui PRIVATE ZUNA_RESOURCE_DIR="${PROJECT_SOURCE_DIR}/resources/images")
