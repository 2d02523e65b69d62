# The friends list's grouping against ICU transliterating the same names alone, and the
# address-book match (vCard read, numbers normalised, reply read) against pugixml reading the
# reply alone.
zuna_bench(zuna_contacts_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/contacts_bench.cpp DEPS zuna_contacts)
find_package(pugixml REQUIRED)
target_link_libraries(zuna_contacts_bench PRIVATE pugixml::pugixml)
