# Date texts, line breaks and the text metrics use ICU.
find_package(ICU REQUIRED COMPONENTS uc i18n)
target_link_libraries(zuna_ui PUBLIC ICU::uc ICU::i18n)
