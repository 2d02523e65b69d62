# The address-book match reply is XML.
find_package(pugixml REQUIRED)
target_link_libraries(zuna_contacts PRIVATE pugixml::pugixml)
