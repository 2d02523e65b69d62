# The chat page's pictures: three 12-MP pictures at 1920 px through DQImageUtil, against
# libvips's own thumbnail and JPEG writer in the same run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUNA_BENCH_VIPS REQUIRED IMPORTED_TARGET vips)
zuna_bench(chat_page_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_page_bench.cpp DEPS zuna_photos PkgConfig::ZUNA_BENCH_VIPS)
# The chat page's movie: a 10 s 1080p clip exported with its thumbnail, against the ffmpeg
# program with the same settings in the same run.
zuna_bench(chat_movie_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_movie_bench.cpp DEPS zuna_messaging)
# The chat page opened on 10,000 stored messages and pulled for 20 older, against SQLite's own
# query of those rows on a connection per query.
find_package(SQLite3 REQUIRED)
zuna_bench(chat_page_open_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_page_open_bench.cpp DEPS zuna_messaging SQLite::SQLite3)
# A text from the other person until its bubble is laid out on the open chat page, against the
# same text until the store holds its row, through the development servers.
if(TARGET zuna_devserver_http AND TARGET zuna_signal_server)
  zuna_bench(chat_delivery_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_delivery_bench.cpp
    DEPS zuna_service zuna_messaging zuna_devserver_http zuna_signal_server)
endif()
