# The account screens' resources (the region lists), the XML reader and the digest of the SMS
# request key.
find_package(pugixml REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(zuna_account PUBLIC pugixml::pugixml OpenSSL::Crypto)
target_compile_definitions(zuna_account PRIVATE ZUNA_ACCOUNT_RESOURCES="${CMAKE_CURRENT_SOURCE_DIR}/resources")
