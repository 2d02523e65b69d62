# The call tab's lists: the friend pick list of 5,000 friends (a third with Han nicknames) built
# and sectioned beside transliterating those Han names alone (target: at most 1.5 times); the
# dialer board's list for one digit over 30 log rows and 5,000 contacts beside a plain substring
# scan of the 5,030 numbers (target: at most 2 times).
zuna_bench(zuna_pick_lists_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pick_lists_bench.cpp DEPS zuna_paidcalls zuna_contacts)
target_include_directories(zuna_pick_lists_bench PRIVATE ${PROJECT_SOURCE_DIR})
