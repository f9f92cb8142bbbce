// Pooled connections keep their page cache between units of work and give it
// back when the process goes quiet, and the pool survives a burst of
// concurrent units of work.
#include <sqlite3.h>

#include <thread>
#include <vector>

#include "storage_fixture.h"

namespace bw {
namespace {

using test::StorageTest;

int cache_used(UnitOfWork& uow) {
  int current = 0;
  int highest = 0;
  sqlite3_db_status(uow.db().getHandle(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
  return current;
}

TEST_F(StorageTest, IdleConnectionsGiveTheirPageCacheBackWhenAsked) {
  // About 4 MB of rows, read through one connection.
  with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) {
    uow.db().exec(
        "CREATE TABLE filler (id INTEGER PRIMARY KEY, text TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO filler SELECT i, printf('%.2000c', 'x') FROM n;");
  });
  close_idle_database_connections();
  const int while_reading = with_unit_of_work([](UnitOfWork& uow) {
    uow.db().execAndGet("SELECT SUM(LENGTH(text)) FROM filler");
    return cache_used(uow);
  });
  EXPECT_GT(while_reading, 2'000'000);
  // The next unit gets the same connection back from the pool, pages and all.
  const int when_reused = with_unit_of_work([](UnitOfWork& uow) { return cache_used(uow); });
  EXPECT_GE(when_reused, while_reading);
  // Once the process goes quiet, the idle connection keeps no pages.
  release_idle_database_memory();
  const int after_release = with_unit_of_work([](UnitOfWork& uow) { return cache_used(uow); });
  EXPECT_LT(after_release, while_reading / 10);
  // And it still reads correctly.
  EXPECT_EQ(test::count_rows("SELECT COUNT(*) FROM filler"), 2000);
}

// SQLite's allocation statistics take one mutex shared by every connection of
// the process on each allocation, which queued concurrent readers behind one
// another; the storage layer keeps them off, so they count nothing.
TEST_F(StorageTest, AllocationsOfConnectionsAreNotCountedProcessWide) {
  const sqlite3_int64 used = with_unit_of_work([](UnitOfWork& uow) {
    uow.db().execAndGet("SELECT COUNT(*) FROM sqlite_schema");
    return sqlite3_memory_used();
  });
  EXPECT_EQ(used, 0);
}

TEST_F(StorageTest, ConcurrentWritersOfOneProcessAllCommit) {
  with_unit_of_work(UnitOfWork::Mode::WRITE,
                    [](UnitOfWork& uow) { uow.db().exec("CREATE TABLE counter (n INTEGER)"); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i) {
        with_unit_of_work(UnitOfWork::Mode::WRITE,
                          [](UnitOfWork& uow) { uow.db().exec("INSERT INTO counter VALUES (1)"); });
        with_unit_of_work([](UnitOfWork& uow) { uow.db().execAndGet("SELECT COUNT(*) FROM counter"); });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(test::count_rows("SELECT COUNT(*) FROM counter"), 16 * 25);
}

}  // namespace
}  // namespace bw
