# The Facebook agent's readers of Graph replies: the profile, the friend list and the downloaded
# profile picture (decoded and cropped).
zuna_fuzzer(fuzz_facebook_graph SOURCES ${CMAKE_CURRENT_LIST_DIR}/facebook_graph_fuzz.cpp DEPS zuna_account)
