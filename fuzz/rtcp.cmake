# RTCP and video feedback fuzzer: rtpsess_handle_rtcp with the accessors, the "tovo_" reader and
# rtpsess_handle_feedback in both forms.
zuna_fuzzer(rtp_rtcp_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtp_rtcp_fuzzer.cpp DEPS kwvoip_rtp)
