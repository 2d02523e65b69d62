# The Facebook agent's readers of Graph replies: the profile, the friend list and the downloaded
# profile picture (decoded and cropped). The readers' file alone, on the photo library.
zuna_fuzzer(fuzz_facebook_graph
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/facebook_graph_fuzz.cpp ${PROJECT_SOURCE_DIR}/account/facebook_graph.cpp
  DEPS zuna_photos zuna_utils)
