# Call set-up from the program ("call" typed to first RTP in, the callee answering at once) beside
# the call core calling a zuna-core through the same kamailio; and the CPU of two programs in an
# opus call beside two zuna-core in the same call. Both drive zuna programs on their consoles
# through the development servers (bench/call_setup_programs.*).
if(TARGET zuna_signal_server AND TARGET zuna AND TARGET zuna-core)
  add_library(zuna_bench_call_programs STATIC ${CMAKE_CURRENT_LIST_DIR}/call_setup_programs.cpp)
  target_include_directories(zuna_bench_call_programs PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zuna_bench_call_programs PUBLIC zuna_signal_server zuna_devserver_http zuna_platform)
  if(TARGET zuna_devserver_sip_testing)
    target_link_libraries(zuna_bench_call_programs PUBLIC zuna_devserver_sip_testing)
  else()
    # Release builds make no test libraries: the launcher of the development kamailio comes along.
    target_sources(zuna_bench_call_programs PRIVATE ${PROJECT_SOURCE_DIR}/devserver/tests/sip/dev_sip_server.cpp)
    target_link_libraries(zuna_bench_call_programs PUBLIC zuna_test_peer)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/devserver/tests/sip/dev_sip_server.cpp PROPERTIES
      COMPILE_DEFINITIONS "ZUNA_DEV_SIP_CONFIG=\"${PROJECT_SOURCE_DIR}/devserver/kamailio/zuna_dev.cfg\"")
  endif()
  zuna_warnings(zuna_bench_call_programs)
  # CPU while talking (call_talk_bench), release, load 3-6: 1.04 and 1.09 times (target 1.15).
  foreach(b call_setup_bench call_talk_bench)
    zuna_bench(${b} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${b}.cpp DEPS zuna_bench_call_programs zuna_bench_sip_peers kwvoip_core)
    add_dependencies(${b} zuna zuna-core)
    target_compile_definitions(${b} PRIVATE ZUNA_BIN="$<TARGET_FILE:zuna>" ZUNA_CORE_BIN="$<TARGET_FILE:zuna-core>")
  endforeach()
  # A paid call: the dial pad's Call to the INVITE at the phone network behind kamailio's gateway
  # route, and to the first RTP from the phone, beside zuna-core calling the same number. Targets:
  # at most 2 and 1.2 times. Release, three runs: INVITE 18-53 ms beyond the 2 s pause beside
  # 76-84 ms (0.24-0.63 times); first RTP 41-75 ms beside 93-101 ms (0.44-0.74 times).
  zuna_bench(paid_call_invite_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/paid_call_invite_bench.cpp
             DEPS zuna_bench_call_programs zuna_bench_sip_peers)
  add_dependencies(paid_call_invite_bench zuna zuna-core)
  target_compile_definitions(paid_call_invite_bench PRIVATE ZUNA_BIN="$<TARGET_FILE:zuna>"
    ZUNA_CORE_BIN="$<TARGET_FILE:zuna-core>"
    ZUNA_PHONE_GATEWAY="${PROJECT_SOURCE_DIR}/devserver/gateway/phone_gateway.py")
  # A keypad digit in a paid call to a zuna-core registered under the number, from the key to its
  # DTMF event, beside a zuna-core sending the digit to the same phone. Target: at most 1.2 times.
  # Release, two runs: 104 and 101 ms beside 209 and 203 ms (0.50 times; the phone reports a digit
  # as its event ends, and the keypad's ends at the key's release, zuna-core's after its own length).
  zuna_bench(keypad_dtmf_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/keypad_dtmf_bench.cpp
             DEPS zuna_bench_call_programs zuna_bench_sip_peers)
  add_dependencies(keypad_dtmf_bench zuna zuna-core)
  target_compile_definitions(keypad_dtmf_bench PRIVATE ZUNA_BIN="$<TARGET_FILE:zuna>" ZUNA_CORE_BIN="$<TARGET_FILE:zuna-core>")
  # The call tab's conference: nine invitations' spread at the signalling server, and Go to the
  # host's call answered by the conference server.
  if(TARGET zuna-conference-server)
    zuna_bench(conference_invitations_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/conference_invitations_bench.cpp
               DEPS zuna_bench_call_programs zuna_bench_sip_peers)
    add_dependencies(conference_invitations_bench zuna zuna-core zuna-conference-server)
    target_compile_definitions(conference_invitations_bench PRIVATE ZUNA_BIN="$<TARGET_FILE:zuna>"
      ZUNA_CORE_BIN="$<TARGET_FILE:zuna-core>" ZUNA_CONFERENCE_BIN="$<TARGET_FILE:zuna-conference-server>")
  endif()
endif()
