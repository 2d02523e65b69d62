# HTTP client, reply readers and user photos: libcurl, pugixml and libvips (C++ API).
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_VIPS REQUIRED IMPORTED_TARGET vips-cpp)
find_package(pugixml REQUIRED)
find_package(nlohmann_json REQUIRED)
target_link_libraries(zuna_app PUBLIC nlohmann_json::nlohmann_json PRIVATE CURL::libcurl PkgConfig::ZUNA_VIPS pugixml::pugixml)
