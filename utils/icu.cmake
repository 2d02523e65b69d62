# Transliteration (pinyinOfName) uses ICU.
find_package(ICU REQUIRED COMPONENTS uc i18n)
target_link_libraries(zuna_utils PUBLIC ICU::uc ICU::i18n)
