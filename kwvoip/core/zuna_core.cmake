# zuna-core: the call core's command-line program (register, enum, stun, call, answer, status, subscribe).
add_executable(zuna-core ${CMAKE_CURRENT_LIST_DIR}/tools/zuna_core.cpp)
target_link_libraries(zuna-core PRIVATE kwvoip_core)
zuna_warnings(zuna-core)
