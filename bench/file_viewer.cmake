# The file viewer: a 24-MP JPEG read for showing against libvips's thumbnail of it, a 60 s
# 1080p MP4's length and first picture against bare libav calls, and a doodle finished on a
# 12-MP photo against libvips's resize, composite and PNG writer, each in the same run; the JPEG
# and the MP4 also opened on the viewer page against the same anchors.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_BENCH_VIEWER REQUIRED IMPORTED_TARGET vips libavformat libavcodec libavutil)
zuna_bench(file_viewer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_viewer_bench.cpp
  DEPS zuna_photos zuna_messaging PkgConfig::ZUNA_BENCH_VIEWER)
