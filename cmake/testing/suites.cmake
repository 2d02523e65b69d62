# Run after a test binary is linked (cmake -P): lists its cases and writes the CTest file that
# registers one test per suite, run as `<binary> --gtest_filter=<Suite>.*` in a process of its own.
# Suites named in the isolation list get one process per case instead.
#
# -D EXE=<binary> -D OUT=<ctest file> -D WORKDIR=<dir> -D TIMEOUT=<seconds per case>
# -D ISOLATED=<list file> [-D PROCESSORS=<n>] [-D LABELS=<a,b>]
cmake_minimum_required(VERSION 3.25)

set(isolated "")
if(EXISTS "${ISOLATED}")
  file(STRINGS "${ISOLATED}" lines REGEX "^[^#]")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line)
      list(APPEND isolated "${line}")
    endif()
  endforeach()
endif()

execute_process(COMMAND "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc
                TIMEOUT 120)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()

# The listing: "Suite." lines (a "  # TypeParam = ..." may follow), then "  Case" lines.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS listing)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} "")
  elseif(suite AND line MATCHES "^  ([^ #]+)")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")
      list(APPEND cases_${suite} "${case}")
    endif()
  endif()
endforeach()

set(props "")
if(PROCESSORS)
  string(APPEND props " PROCESSORS ${PROCESSORS}")
endif()
if(LABELS)
  string(REPLACE "," ";" LABELS "${LABELS}")
  string(APPEND props " LABELS [==[${LABELS}]==]")
endif()

set(script "")
foreach(suite IN LISTS suites)
  list(LENGTH cases_${suite} n)
  if(n EQUAL 0)
    continue()
  endif()
  if(suite IN_LIST isolated)
    foreach(case IN LISTS cases_${suite})
      string(APPEND script
        "add_test([==[${suite}.${case}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.${case}]==])\n"
        "set_tests_properties([==[${suite}.${case}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
        " TIMEOUT ${TIMEOUT}${props})\n")
    endforeach()
  else()
    # A suite may take each case's allowance, but a hang is never waited on for longer than
    # ten minutes.
    math(EXPR limit "${TIMEOUT} * ${n}")
    if(limit GREATER 600)
      set(limit 600)
    endif()
    if(limit LESS TIMEOUT)
      set(limit ${TIMEOUT})
    endif()
    string(APPEND script
      "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " TIMEOUT ${limit}${props})\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
