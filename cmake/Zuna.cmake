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

# Precompiled headers for the heavy third-party headers (Asio, nlohmann-json, GoogleTest) that at
# least ZUNA_PCH_MIN_USERS files of a target use, directly or through our own headers. Off by
# default: measured under the asan preset (then -O1 -g, sanitizers) each target's header came to
# 100-170 MB and the files compiled no faster with it (CPU per file from 13-45 s: -4 s to +5 s);
# the time goes into code generation, not parsing. Turn it on to measure again as the code grows.
option(ZUNA_PCH "Precompile the heavy headers a target's files share" OFF)
set(ZUNA_PCH_MIN_USERS 3 CACHE STRING "Files of a target that must use a heavy header before it is precompiled")
set(_zuna_heavy_regex "^[ \t]*#[ \t]*include[ \t]*<(asio/[^>]*|asio\\.hpp|nlohmann/json\\.hpp|gtest/gtest\\.h|gmock/gmock\\.h)>")

# _zuna_heavy_of(<file> <out-var>): the heavy headers <file> includes, through our own headers
# too. Results are kept per file for the whole configure run.
function(_zuna_heavy_of file out)
  get_property(known GLOBAL PROPERTY "_zuna_heavy_known:${file}" SET)
  if(known)
    get_property(result GLOBAL PROPERTY "_zuna_heavy:${file}")
    set(${out} "${result}" PARENT_SCOPE)
    return()
  endif()
  # Mark first, so an include cycle ends.
  set_property(GLOBAL PROPERTY "_zuna_heavy_known:${file}" TRUE)
  set_property(GLOBAL PROPERTY "_zuna_heavy:${file}" "")
  set(result "")
  if(EXISTS "${file}")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "${_zuna_heavy_regex}")
        list(APPEND result "${CMAKE_MATCH_1}")
      elseif(line MATCHES "\"([^\"]+)\"")
        set(inc "${CMAKE_MATCH_1}")
        get_filename_component(dir "${file}" DIRECTORY)
        if(EXISTS "${PROJECT_SOURCE_DIR}/${inc}")
          _zuna_heavy_of("${PROJECT_SOURCE_DIR}/${inc}" sub)
          list(APPEND result ${sub})
        elseif(EXISTS "${dir}/${inc}")
          _zuna_heavy_of("${dir}/${inc}" sub)
          list(APPEND result ${sub})
        endif()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES result)
  endif()
  set_property(GLOBAL PROPERTY "_zuna_heavy:${file}" "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# ccache caches files compiled against a precompiled header only when told that the header's
# defines and time stamps are safe to ignore.
if(ZUNA_PCH AND CCACHE_PROGRAM)
  set(_zuna_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_zuna_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_zuna_launcher})
endif()

# zuna_precompile(<target> <sources...>): precompiles each heavy header that at least
# ZUNA_PCH_MIN_USERS of the sources use. Only in the same file order and for C++.
function(zuna_precompile target)
  if(NOT ZUNA_PCH)
    return()
  endif()
  set(all "")
  foreach(src IN LISTS ARGN)
    if(src MATCHES "\\.(cpp|cc|cxx)$")
      _zuna_heavy_of("${src}" heavy)
      foreach(h IN LISTS heavy)
        list(APPEND all "${h}")
      endforeach()
    endif()
  endforeach()
  if(NOT all)
    return()
  endif()
  set(kept "")
  set(seen "${all}")
  list(REMOVE_DUPLICATES seen)
  list(SORT seen)
  foreach(h IN LISTS seen)
    set(users "${all}")
    list(FILTER users INCLUDE REGEX "^${h}$")
    list(LENGTH users n)
    if(n GREATER_EQUAL ZUNA_PCH_MIN_USERS)
      list(APPEND kept "$<$<COMPILE_LANGUAGE:CXX>:<${h}$<ANGLE-R>>")
    endif()
  endforeach()
  if(kept)
    target_precompile_headers(${target} PRIVATE ${kept})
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
  zuna_precompile(${name} ${ARG_SOURCES})
endfunction()

# Every test binary refuses name look-ups outside loopback names (see the source).
if(ZUNA_BUILD_TESTS AND NOT TARGET zuna_resolver_guard)
  add_library(zuna_resolver_guard OBJECT ${CMAKE_CURRENT_LIST_DIR}/testing/resolver_guard.cpp)
  target_compile_definitions(zuna_resolver_guard PRIVATE ZUNA_RESOLVER_GUARD_ALWAYS)
  target_link_libraries(zuna_resolver_guard INTERFACE ${CMAKE_DL_LIBS})
  zuna_warnings(zuna_resolver_guard)
  # The same guard in the programs the tests start, acting only under a test (see the source).
  add_library(zuna_resolver_guard_program OBJECT ${CMAKE_CURRENT_LIST_DIR}/testing/resolver_guard.cpp)
  target_link_libraries(zuna_resolver_guard_program INTERFACE ${CMAKE_DL_LIBS})
  zuna_warnings(zuna_resolver_guard_program)
endif()
# The peers a test or a benchmark starts die with it (see the header).
if((ZUNA_BUILD_TESTS OR ZUNA_BUILD_BENCH) AND NOT TARGET zuna_test_peer)
  add_library(zuna_test_peer OBJECT ${CMAKE_CURRENT_LIST_DIR}/testing/test_peer.cpp)
  target_include_directories(zuna_test_peer PUBLIC ${PROJECT_SOURCE_DIR})
  zuna_warnings(zuna_test_peer)
endif()

# zuna_test(<name> SOURCES ... DEPS ... [LABELS ...] [TIMEOUT <s>] [PROCESSORS <n>])
# One GoogleTest binary per folder. Each suite runs in a process of its own, its cases one after
# another; the suites listed in testing/isolated_suites.txt (code whose process-wide state a case
# cannot reset) run each case in a process of its own.
set(ZUNA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZUNA_ISOLATED_SUITES ${CMAKE_CURRENT_LIST_DIR}/testing/isolated_suites.txt)
# Test sources compile without optimisation under the sanitizers: the code under test keeps the
# build's own level, and the tests (mostly GoogleTest expansions that wait on peers) compile in
# about half the time.
if(ZUNA_SANITIZE)
  option(ZUNA_TEST_SOURCES_O0 "Compile test sources with -O0" ON)
endif()
function(zuna_test name)
  if(NOT ZUNA_BUILD_TESTS)
    return()
  endif()
  # PROCESSORS: how many of ctest's parallel slots each test case takes (real-time media tests
  # that must keep up with the clock).
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                                        zuna_resolver_guard zuna_test_peer)
  zuna_warnings(${name})
  zuna_precompile(${name} ${ARG_SOURCES})
  if(ZUNA_TEST_SOURCES_O0)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Cases are registered per suite once the binary is linked (see testing/suites.cmake).
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  string(REPLACE ";" "," labels "${ARG_LABELS}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${name}> -D OUT=${ctest_file}
            -D WORKDIR=${CMAKE_CURRENT_SOURCE_DIR} -D TIMEOUT=${ARG_TIMEOUT}
            "-D PROCESSORS=${ARG_PROCESSORS}" "-D LABELS=${labels}"
            -D ISOLATED=${ZUNA_ISOLATED_SUITES}
            -P ${ZUNA_CMAKE_DIR}/testing/suites.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  # A change to the isolation list relinks the binary, which registers its suites again.
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${ZUNA_ISOLATED_SUITES})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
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

# zuna_unity_skip(<list-file> <folders...>): the files named in <list-file> (one path from the
# repository root per line, # comments) compile on their own in unity builds, in every folder
# that may build them (source file properties belong to a directory).
function(zuna_unity_skip list_file)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list_file}")
  file(STRINGS "${list_file}" lines REGEX "^[^#]")
  set(files "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line AND EXISTS "${PROJECT_SOURCE_DIR}/${line}")
      list(APPEND files "${PROJECT_SOURCE_DIR}/${line}")
    endif()
  endforeach()
  if(files)
    foreach(dir IN LISTS ARGN)
      set_source_files_properties(${files} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
endfunction()

# zuna_guard_test_programs(): after every folder is read, the programs the tests start link the
# resolver guard, inert unless ZUNA_RESOLVER_GUARD=1 is in their environment (the GoogleTest
# binaries set it for what they start, the script tests for theirs). The fuzz replays link it where
# they are made.
function(zuna_guard_test_programs)
  if(NOT ZUNA_BUILD_TESTS)
    return()
  endif()
  foreach(p zuna zuna-core zuna-audio-call zuna-video-call zuna-signal-server)
    if(TARGET ${p})
      target_link_libraries(${p} PRIVATE zuna_resolver_guard_program)
    endif()
  endforeach()
endfunction()
