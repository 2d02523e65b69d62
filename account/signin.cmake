# Google and Facebook sign-up: the account passwords derived from an identity (HMAC-SHA256 of
# libsodium keyed with the configured secret).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_ACCOUNT_SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(zuna_account PRIVATE PkgConfig::ZUNA_ACCOUNT_SODIUM)
