# Presence tests: golden documents and sipp scenarios under tests/presence; pugixml checks that
# every golden is well-formed XML.
if(TARGET kwvoip_core_tests)
  target_compile_definitions(kwvoip_core_tests PRIVATE PRESENCE_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}/presence")
  target_link_libraries(kwvoip_core_tests PRIVATE pugixml)
endif()
