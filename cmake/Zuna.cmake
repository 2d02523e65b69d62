# Helpers shared by every folder's CMakeLists.

# zuna_warnings(<target>): our code builds warning-free. The fuzz preset (clang) shows its
# warnings without stopping on them: fuzzing must not wait for a clang-only warning to be fixed.
option(ZUNA_WERROR "Turn warnings into errors" ON)
function(zuna_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ZUNA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# zuna_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static library per folder; its public headers sit beside its sources and
# are included as "<folder>/<header>.h" from the repository root.
function(zuna_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zuna_warnings(${name})
endfunction()

# Every test binary refuses name look-ups outside loopback names (see the source).
if(ZUNA_BUILD_TESTS AND NOT TARGET zuna_resolver_guard)
  add_library(zuna_resolver_guard OBJECT ${CMAKE_CURRENT_LIST_DIR}/testing/resolver_guard.cpp)
  target_link_libraries(zuna_resolver_guard INTERFACE ${CMAKE_DL_LIBS})
  zuna_warnings(zuna_resolver_guard)
endif()

# zuna_test(<name> SOURCES ... DEPS ... [LABELS ...] [PER_TEST])
# One GoogleTest binary per folder. PER_TEST runs each test case in its own process
# (for code with process-wide state); otherwise the binary is discovered as a whole.
function(zuna_test name)
  if(NOT ZUNA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                                        zuna_resolver_guard)
  zuna_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()

# zuna_folder(<lib> [DEPS ...])
# The whole build of a folder that several people work in at once:
#  - every *.cpp beside this CMakeLists.txt goes into the static library <lib>;
#  - every *.cpp in tests/ goes into one test binary <lib>_tests (each test case runs in a
#    process of its own, so process-wide state never leaks between cases);
#  - every *.cmake fragment beside it (then in tests/) is included afterwards, so an area of the
#    folder adds its own libraries, labels or extra targets without editing a shared file.
function(zuna_folder lib)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # An interface target keeps dependents linking while the folder is still empty.
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} INTERFACE ${ARG_DEPS})
  else()
    zuna_library(${lib} SOURCES ${sources} PUBLIC_DEPS ${ARG_DEPS})
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_sources)
    zuna_test(${lib}_tests SOURCES ${test_sources} DEPS ${lib} ${ARG_TEST_DEPS})
  endif()
  file(GLOB frags CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cmake)
  foreach(frag IN LISTS frags)
    include(${frag})
  endforeach()
endfunction()
