# Add-friend QR codes: libqrencode draws them and libpng writes them; libzbar reads them from
# pictures that libvips loads.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(ZUNA_ZBAR REQUIRED IMPORTED_TARGET zbar)
pkg_check_modules(ZUNA_CONTACTS_VIPS REQUIRED IMPORTED_TARGET vips)
pkg_check_modules(ZUNA_CONTACTS_PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(zuna_contacts PRIVATE PkgConfig::ZUNA_QRENCODE PkgConfig::ZUNA_ZBAR PkgConfig::ZUNA_CONTACTS_VIPS
                      PkgConfig::ZUNA_CONTACTS_PNG)
if(TARGET zuna_contacts_tests)
  # The QR tests read PNGs with libvips, apart from the code under test.
  target_link_libraries(zuna_contacts_tests PRIVATE PkgConfig::ZUNA_CONTACTS_VIPS)
endif()
