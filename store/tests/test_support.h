// A fresh sandbox per test and helpers to look at store files from outside the store.
#pragma once

#include "store/db_manager.h"
#include "store/msg_database.h"
#include "store/queue.h"
#include "store/record.h"
#include "store/sqlite.h"
#include "store/users.h"
#include "platform/log.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Memory-backed when the machine has it: the store syncs every write, and the tests make
    // thousands of them.
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/zuna-store-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl.c_str();
    platform::Paths::setRootForTesting(root_);
    AllUsers::resetForTesting();
  }
  void TearDown() override {
    onQueue([] { RecordStore::closeConnection(); });
    msgDataBase::setUnreadCountsHandler(nullptr);
    platform::Log::setCaptureForTesting(nullptr);
    platform::Paths::setRootForTesting({});
    AllUsers::resetForTesting();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Runs |f| on the store queue, as store code runs.
  template <class F>
  static void onQueue(F&& f) {
    DBManager::sharedService().runStoreCycle(f);
  }

  std::filesystem::path storeFile(const std::string& name) const {
    return root_ / "Library" / "AppDatabase" / name;
  }

  // Reads a store file through a connection of the test's own.
  DbRows rawQuery(const std::string& file, const std::string& sql, const std::vector<DbValue>& params = {}) {
    DbConnection conn;
    DbRows rows;
    EXPECT_TRUE(conn.open(storeFile(file)));
    EXPECT_TRUE(conn.run(sql, params, &rows)) << sql;
    return rows;
  }
  void rawExec(const std::string& file, const std::string& sql) {
    DbConnection conn;
    ASSERT_TRUE(conn.open(storeFile(file)));
    ASSERT_TRUE(conn.exec(sql)) << sql;
  }

  std::filesystem::path root_;
};
