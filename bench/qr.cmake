# Add-friend QR codes: the scanner reading a 1080p camera picture (load, grey, zbar, decode, the
# friend's index) beside zbarimg on the same file, and My QR for a 60-character nickname (code,
# raster, PNG) beside the qrencode program writing the same payload.
zuna_bench(zuna_qr_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/qr_bench.cpp DEPS zuna_contacts)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_QR_BENCH_VIPS REQUIRED IMPORTED_TARGET vips)
target_link_libraries(zuna_qr_bench PRIVATE PkgConfig::ZUNA_QR_BENCH_VIPS)
