// Several processes writing one database at once, as the scanners do, and
// backups taken while another process writes.
#include <algorithm>
#include <random>
#include <thread>

#include "foundation/paths.h"
#include "storage_fixture.h"
#include "support/process.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

constexpr int CHILDREN = 4;
constexpr int POSTINGS = 150;

// Posting i of the shared set: every child sees all of them, in its own order;
// every fifth one also appears under a second source with the same address.
std::vector<Job> postings_for(int child) {
  std::vector<Job> jobs;
  for (int i = 0; i < POSTINGS; ++i) {
    jobs.push_back(make_job("greenhouse", std::to_string(i)));
    if (i % 5 == 0) jobs.push_back(make_job("lever", "l" + std::to_string(i), jobs.back().url));
  }
  std::mt19937 random(static_cast<unsigned>(child) + 1);
  std::shuffle(jobs.begin(), jobs.end(), random);
  return jobs;
}

TEST_F(StorageTest, ConcurrentScannersStoreEveryPostingOnce) {
  std::vector<pid_t> children;
  for (int child = 0; child < CHILDREN; ++child) {
    children.push_back(fork_child([child] {
      for (const Job& job : postings_for(child)) {
        const auto saved = save_job(job);
        if (!saved.job.id) throw std::runtime_error("no stored job");
        if (saved.job.url != job.url) throw std::runtime_error("another posting came back");
        if (!saved.created && saved.job.source == job.source && saved.job.source_job_id == job.source_job_id) {
          set_source_listing_id(saved.job, "listing-" + job.source_job_id);
        }
        record_processed_listing(job.source, job.source_job_id, child % 2 ? LISTING_PASSED : LISTING_QUARANTINED);
      }
      flush_processed_listings();
    }));
  }
  for (pid_t pid : children) EXPECT_EQ(wait_child(pid), 0);

  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM jobs"), POSTINGS);
  EXPECT_EQ(count_rows("SELECT COUNT(DISTINCT url) FROM jobs"), POSTINGS);
  // Each address was stored under the source of whichever process got there first.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM jobs WHERE source = 'greenhouse' OR source = 'lever'"), POSTINGS);
  const std::int64_t listings = POSTINGS + POSTINGS / 5;
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM processed_listings"), listings);
  EXPECT_EQ(load_processed_listing_ids("greenhouse").size() + load_processed_listing_ids("lever").size(),
            static_cast<std::size_t>(listings));
  EXPECT_EQ(
      with_unit_of_work([](UnitOfWork& uow) { return uow.db().execAndGet("PRAGMA integrity_check").getString(); }),
      "ok");
}

TEST_F(StorageTest, ChildForkedInsideAUnitOfWorkLeavesTheParentsConnectionAlone) {
  auto open_unit = std::make_unique<UnitOfWork>();
  EXPECT_EQ(open_unit->db().execAndGet("SELECT COUNT(*) FROM jobs").getInt(), 0);
  const pid_t child = fork_child([&] {
    save_job(make_job("lever", "child-1"));
    open_unit.reset();  // the inherited unit ends in the child
    save_job(make_job("lever", "child-2"));
  });
  EXPECT_EQ(wait_child(child), 0);
  // Still the parent's working connection, with its snapshot until it commits.
  EXPECT_EQ(open_unit->db().execAndGet("SELECT COUNT(*) FROM jobs").getInt(), 0);
  open_unit->commit();
  EXPECT_EQ(open_unit->db().execAndGet("SELECT COUNT(*) FROM jobs").getInt(), 2);
  open_unit->db().exec("INSERT INTO company_passes (company_id) VALUES ('parent')");
  open_unit->commit();
  open_unit.reset();
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM company_passes"), 1);
}

TEST_F(StorageTest, BackupIsConsistentWhileAnotherProcessWrites) {
  const fs::path started = paths().DATA_ROOT / "writer-started";
  const fs::path stop = paths().DATA_ROOT / "writer-stop";
  const pid_t writer = fork_child([&] {
    write_file(started, "");
    for (int i = 0; !fs::exists(stop); ++i) {
      Job job = make_job("workable", std::to_string(i));
      job.description = std::string(3000, 'x');  // enough pages for the log to hold many frames
      save_job(job);
      if (i > 20000) throw std::runtime_error("never told to stop");
    }
  });
  ASSERT_TRUE(wait_for([&] { return fs::exists(started); }));
  ASSERT_TRUE(wait_for([] { return count_rows("SELECT COUNT(*) FROM jobs") > 200; }, std::chrono::seconds(30)));

  std::int64_t previous = -1;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const auto backup = backup_database();
    ASSERT_TRUE(backup.has_value());
    SQLite::Database copy(*backup, SQLite::OPEN_READONLY);
    EXPECT_EQ(copy.execAndGet("PRAGMA integrity_check").getString(), "ok");
    const std::int64_t jobs = copy.execAndGet("SELECT COUNT(*) FROM jobs").getInt64();
    EXPECT_GT(jobs, previous);  // the writer went on between backups
    EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM jobs WHERE length(description) != 3000").getInt64(), 0);
    EXPECT_EQ(copy.execAndGet("PRAGMA journal_mode").getString(), "delete");
    previous = jobs;
    ASSERT_TRUE(wait_for([&] { return count_rows("SELECT COUNT(*) FROM jobs") > jobs; }, std::chrono::seconds(30)));
  }
  write_file(stop, "");
  EXPECT_EQ(wait_child(writer), 0);

  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(paths().DATABASE_BACKUP_DIR)) {
    kept += entry.path().extension() == ".db";
  }
  EXPECT_EQ(kept, 3u);
}

}  // namespace
}  // namespace bw::test
