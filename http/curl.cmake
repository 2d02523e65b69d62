# HTTP client and reply readers: libcurl and pugixml.
find_package(CURL REQUIRED)
find_package(pugixml REQUIRED)
find_package(nlohmann_json REQUIRED)
target_link_libraries(zuna_http PUBLIC nlohmann_json::nlohmann_json PRIVATE CURL::libcurl pugixml::pugixml)
