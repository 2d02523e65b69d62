# Settings, credential store, configuration and device stand-ins of the platform library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(nlohmann_json 3.10 REQUIRED)
target_link_libraries(zuna_platform PUBLIC nlohmann_json::nlohmann_json PRIVATE PkgConfig::ZUNA_SODIUM)
