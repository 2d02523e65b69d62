# The address book's readers: the vCard file and the match reply.
zuna_fuzzer(fuzz_contacts_vcard SOURCES ${CMAKE_CURRENT_LIST_DIR}/contacts_vcard_fuzz.cpp DEPS zuna_contacts)
zuna_fuzzer(fuzz_contacts_match_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/contacts_match_reply_fuzz.cpp DEPS zuna_contacts)
# The QR scanner's readers: a code's text, and a picture file.
zuna_fuzzer(fuzz_contacts_qr_payload SOURCES ${CMAKE_CURRENT_LIST_DIR}/contacts_qr_payload_fuzz.cpp DEPS zuna_contacts)
zuna_fuzzer(fuzz_contacts_qr_picture SOURCES ${CMAKE_CURRENT_LIST_DIR}/contacts_qr_picture_fuzz.cpp DEPS zuna_contacts)
# The user search's readers: the photo tokens and the user list.
zuna_fuzzer(fuzz_contacts_user_search SOURCES ${CMAKE_CURRENT_LIST_DIR}/contacts_user_search_fuzz.cpp DEPS zuna_contacts)
