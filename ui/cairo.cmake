# The canvas and the window raster draw with Cairo (image surfaces, PNG output).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(zuna_ui PRIVATE PkgConfig::ZUNA_CAIRO)
