# Web pages are read with libxml2's HTML reader.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
target_link_libraries(zuna_ui PRIVATE PkgConfig::ZUNA_LIBXML2)
