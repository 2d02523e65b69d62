# The codec libraries behind ms_codec_library_supported (opus, speex, AMR-NB from Debian).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(ZUNA_SPEEX REQUIRED IMPORTED_TARGET speex)
pkg_check_modules(ZUNA_AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
target_link_libraries(kwvoip_media PRIVATE PkgConfig::ZUNA_OPUS PkgConfig::ZUNA_SPEEX PkgConfig::ZUNA_AMRNB)
