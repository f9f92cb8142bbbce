// Database set-up, checks, backups, statistics and connection settings.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "foundation/paths.h"
#include "storage/schema.h"
#include "storage_fixture.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

// Exercises the life of the database file: first set-up, start-up, checking and repair, clearing
// with a backup, statistics, connection settings and transactions. Tests start from the database
// the fixture provides, or empty the sandbox and build the state they need, often a damaged or
// outdated one. They then call the storage functions and look at the result through plain SQL, the
// file's bytes or the backup directory. Idle pooled connections are closed before a file is
// replaced or cut, because an open connection could still hold its old content.
std::string file_bytes(const fs::path& file) { return read_file(file); }

// The key is optional so that a provider without one differs from a provider with an empty one.
// The defaulted comparison lets a test compare the whole table in one expectation.
struct AiRow {
  std::string provider;
  std::optional<std::string> api_key;
  bool active;
  bool operator==(const AiRow&) const = default;
};

// Sorting by provider makes the result independent of the order in which rows were inserted;
// anthropic comes before openai in each expected list.
std::vector<AiRow> ai_rows() {
  return with_unit_of_work([](UnitOfWork& uow) {
    std::vector<AiRow> rows;
    SQLite::Statement query(uow.db(), "SELECT provider, api_key, active FROM ai_configuration ORDER BY provider");
    while (query.executeStep()) {
      rows.push_back(
          {query.getColumn(0).getString(), optional_text(query.getColumn(1)), query.getColumn(2).getInt() != 0});
    }
    return rows;
  });
}

// A directory that does not exist yet counts as no backups, since iterating over it would throw.
// Backup names share a prefix followed by the time, so sorting by path also sorts by age.
std::vector<fs::path> backups() {
  std::vector<fs::path> found;
  if (!fs::exists(paths().DATABASE_BACKUP_DIR)) return found;
  for (const auto& entry : fs::directory_iterator(paths().DATABASE_BACKUP_DIR)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

// Writes a database whose tables are those declared, with one change.
void write_database(const std::function<void(SQLite::Database&)>& change) {
  // When the last connection closes, SQLite folds the write-ahead log into the file and removes
  // it. Done first, this keeps an old log from lying beside the new file.
  close_idle_database_connections();
  fs::remove(paths().DATABASE_PATH);
  fs::create_directories(paths().DATABASE_PATH.parent_path());
  SQLite::Database db(paths().DATABASE_PATH, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // Runs just the table statements: no indexes, no first rows. The test for extra columns relies
  // on that to see the check add them.
  for (const auto& table : schema_tables()) db.exec(table.create_sql);
  change(db);
}

TEST_F(StorageTest, FirstSetUpCreatesTablesStateRowsAndPrivateFile) {
  reset_sandbox_roots();
  ASSERT_FALSE(fs::exists(paths().DATABASE_PATH));
  EXPECT_EQ(setup_database(), std::nullopt);  // nothing to back up

  EXPECT_TRUE(database_is_initialized());
  struct stat info {};
  ASSERT_EQ(::stat(paths().DATABASE_PATH.c_str(), &info), 0);
  // The mask drops the file type bits. What is left must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM search_state WHERE id = 1 AND last_completed_at IS NULL "
                       "AND previous_completed_at IS NULL"),
            1);
  const std::string preferences = with_unit_of_work([](UnitOfWork& uow) {
    return uow.db().execAndGet("SELECT preferences_json FROM learned_preferences WHERE id = 1").getString();
  });
  // The stored text is compared exactly, spaces after colons and commas included, so a change of
  // JSON formatting alone fails here.
  EXPECT_EQ(preferences,
            R"({"status": "NOT_READY", "decision_count": 0, "decision_counts": {"APPLY": 0, "SAVE": 0, "PASS": 0}, )"
            R"("positive_patterns": [], "negative_patterns": [], )"
            R"("summary": "Not enough decisions to identify reliable preference patterns."})");
  EXPECT_EQ(ai_rows(), (std::vector<AiRow>{{"anthropic", std::nullopt, false}, {"openai", std::nullopt, true}}));
  EXPECT_TRUE(backups().empty());
}

TEST_F(StorageTest, StartUpCreatesOnlyAMissingDatabase) {
  save_job(make_job("lever", "1"));
  // The result tells whether a file was created. With one present the call must leave the saved
  // job in place and make no backup.
  EXPECT_FALSE(create_database_if_missing());
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM jobs"), 1);
  EXPECT_TRUE(backups().empty());

  reset_sandbox_roots();
  EXPECT_TRUE(create_database_if_missing());
  EXPECT_TRUE(database_is_initialized());
  EXPECT_TRUE(backups().empty());
}

TEST_F(StorageTest, PooledConnectionsSeeOtherProcessesWrites) {
  const Job stored = save_job(make_job("lever", "1")).job;
  for (int round = 0; round < 3; ++round) {
    // Saving the same job again must find the stored row, which also makes the pooled connection
    // read, and so cache, pages that the child is about to change.
    EXPECT_FALSE(save_job(stored).created);  // leaves its cached look-up behind on the pooled connection
    const pid_t child = fork_child([round] { save_job(make_job("ashby", "child-" + std::to_string(round))); });
    ASSERT_EQ(wait_child(child), 0);
    // One job from the start and one from each child so far: 2 in round 0, 4 in round 2. A
    // connection still answering from old pages would fall behind.
    EXPECT_EQ(count_rows("SELECT COUNT(*) FROM jobs"), round + 2);
  }
}

TEST_F(StorageTest, TablesAndIndexesAreDeclaredInOrder) {
  const auto names = with_unit_of_work([](UnitOfWork& uow) {
    std::vector<std::string> result;
    // Rows of sqlite_master are numbered as objects are created, so this order shows the order of
    // declaration.
    SQLite::Statement query(uow.db(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
    while (query.executeStep()) result.push_back(query.getColumn(0).getString());
    return result;
  });
  // Beside the search index (its virtual table and the tables holding it), the declared tables in order.
  std::vector<std::string> declared, search;
  // A full-text table keeps its data in further tables whose names begin with its own, so the
  // prefix separates them all from the declared ones.
  for (const auto& name : names) (name.starts_with(job_search_index().table) ? search : declared).push_back(name);
  EXPECT_EQ(declared, (std::vector<std::string>{"jobs", "processed_listings", "search_state", "company_passes",
                                                "learned_preferences", "ai_configuration", "evaluations"}));
  EXPECT_NE(std::find(search.begin(), search.end(), job_search_index().table), search.end());
  const auto indexes = with_unit_of_work([](UnitOfWork& uow) {
    std::map<std::string, std::string> result;
    // Indexes that SQLite makes for UNIQUE constraints have no SQL text; leaving them out keeps
    // those created by statement.
    SQLite::Statement query(uow.db(), "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    while (query.executeStep()) result[query.getColumn(0).getString()] = query.getColumn(1).getString();
    return result;
  });
  // The declared three, plus the reading indexes, which name no constraint.
  std::size_t expected = 0;
  for (const auto& table : schema_tables()) {
    expected += table.indexes.size() + table.query_indexes.size();
    for (const auto& index : table.query_indexes) EXPECT_TRUE(indexes.contains(index.name)) << index.name;
  }
  // Pins the number as well: the sum comes from the schema itself, so an index dropped from the
  // declarations would otherwise go unnoticed. Equal sizes on the next line then rule out
  // undeclared indexes in the database.
  ASSERT_EQ(expected, 3u + 14u);
  ASSERT_EQ(indexes.size(), expected);
  EXPECT_TRUE(indexes.contains("ix_jobs_discovered_at"));
  EXPECT_TRUE(indexes.contains("ix_jobs_company_id"));
  // The condition is part of the index. Without it the index would cover all evaluations instead
  // of the active, undecided ones.
  EXPECT_NE(indexes.at("ix_evaluations_active_undecided").find("WHERE state = 'active' AND user_decision IS NULL"),
            std::string::npos);
}

// A stored database from before a reading index changed: the check drops
// the old one and creates its successor.
TEST_F(StorageTest, TheCheckReplacesRetiredReadingIndexes) {
  // An empty list would leave nothing to test, and front() below needs at least one name.
  ASSERT_FALSE(retired_query_indexes().empty());
  const auto index_names = [] {
    return with_unit_of_work([](UnitOfWork& uow) {
      std::set<std::string> result;
      SQLite::Statement query(uow.db(), "SELECT name FROM sqlite_master WHERE type = 'index'");
      while (query.executeStep()) result.insert(query.getColumn(0).getString());
      return result;
    });
  };
  with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) {
    uow.db().exec("DROP INDEX ix_jobs_by_location");
    // The retired names are recreated on a plain column; the assertions after the check look at
    // names, not at what the indexes cover.
    for (const auto& name : retired_query_indexes()) uow.db().exec("CREATE INDEX " + name + " ON jobs (location)");
  });
  ASSERT_TRUE(index_names().contains(retired_query_indexes().front()));
  ASSERT_TRUE(check_database().ok);
  const auto after = index_names();
  for (const auto& name : retired_query_indexes()) EXPECT_FALSE(after.contains(name)) << name;
  EXPECT_TRUE(after.contains("ix_jobs_by_location"));
}

// Synchronous, busy timeout, cache size and foreign keys belong to a connection, so every new one
// has to set them again. Write-ahead logging is recorded in the file and holds for whoever opens
// it.
TEST_F(StorageTest, ConnectionsCarryThePragmasAndTheFileUsesWriteAheadLogging) {
  with_unit_of_work([](UnitOfWork& uow) {
    auto& db = uow.db();
    EXPECT_EQ(db.execAndGet("PRAGMA synchronous").getInt(), 1);  // NORMAL
    EXPECT_EQ(db.execAndGet("PRAGMA busy_timeout").getInt(), SQLITE_BUSY_TIMEOUT_MS);
    // SQLite reads a negative cache size as an amount in KiB and a positive one as a number of
    // pages, hence the minus sign.
    EXPECT_EQ(db.execAndGet("PRAGMA cache_size").getInt(), -SQLITE_CACHE_SIZE_KB);
    EXPECT_EQ(db.execAndGet("PRAGMA foreign_keys").getInt(), 1);
    db.execAndGet("SELECT COUNT(*) FROM jobs");  // a connection notices the mode when it reads
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  });
}

// A writer's later transactions take the write lock at their start too, so
// they wait for other writers instead of failing when a read turns into a write.
TEST_F(StorageTest, WriterHoldsTheWriteLockAgainAfterCommitAndRollback) {
  // The mode should decide the outcome and the way the first transaction ended should not, so both
  // modes run with a commit and with a rollback.
  const struct {
    UnitOfWork::Mode mode;
    bool after_rollback;
    bool other_writer_blocked;
  } cases[] = {
      {UnitOfWork::Mode::WRITE, false, true},
      {UnitOfWork::Mode::WRITE, true, true},
      {UnitOfWork::Mode::READ, false, false},
      {UnitOfWork::Mode::READ, true, false},
  };
  for (const auto& c : cases) {
    UnitOfWork uow(c.mode);
    uow.db().exec("INSERT INTO company_passes (company_id) VALUES ('x')");
    if (c.after_rollback) {
      uow.rollback();
    } else {
      uow.commit();
    }
    // With no timeout set, a held lock is reported at once as SQLITE_BUSY, where a pooled
    // connection would wait.
    SQLite::Database other(paths().DATABASE_PATH, SQLite::OPEN_READWRITE);  // no busy timeout
    // BEGIN IMMEDIATE asks for the write lock without changing anything, and tryExec returns the
    // code where exec would throw.
    const int rc = other.tryExec("BEGIN IMMEDIATE");
    EXPECT_EQ(rc == SQLITE_BUSY, c.other_writer_blocked) << rc;
    // In the read cases this connection now holds the write lock and must give it up, or the
    // delete below would itself be blocked.
    if (rc == SQLITE_OK) other.exec("ROLLBACK");
    // Clears the row a commit left behind, since the next case inserts the same company again.
    uow.db().exec("DELETE FROM company_passes");
    uow.commit();
  }
}

TEST_F(StorageTest, UnitOfWorkCommitsOnReturnAndRollsBackOnFailure) {
  with_unit_of_work([](UnitOfWork& uow) { uow.db().exec("INSERT INTO company_passes (company_id) VALUES ('a')"); });
  // The exception has to pass through to the caller after the rollback, not be swallowed by it.
  EXPECT_THROW(with_unit_of_work([](UnitOfWork& uow) {
                 uow.db().exec("INSERT INTO company_passes (company_id) VALUES ('b')");
                 throw std::runtime_error("boom");
               }),
               std::runtime_error);
  {
    UnitOfWork uow(UnitOfWork::Mode::WRITE);
    uow.db().exec("INSERT INTO company_passes (company_id) VALUES ('c')");
  }  // never committed
  {
    // One unit can carry several transactions: after a commit or a rollback the next statement
    // belongs to a new one, so undoing 'e' leaves 'd' stored.
    UnitOfWork uow;
    uow.db().exec("INSERT INTO company_passes (company_id) VALUES ('d')");
    uow.commit();
    uow.db().exec("INSERT INTO company_passes (company_id) VALUES ('e')");
    uow.rollback();
    uow.db().exec("INSERT INTO company_passes (company_id, pass_count) VALUES ('f', 2)");
    uow.commit();
  }
  // Rows 'a', 'd' and 'f' remain. 'b' went with the exception, 'c' with a unit that ended
  // uncommitted and 'e' with the explicit rollback.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM company_passes"), 3);
  EXPECT_EQ(count_rows("SELECT SUM(pass_count) FROM company_passes"), 2);  // declared default 0
}

TEST_F(StorageTest, ConstraintsReportTheirNames) {
  struct Case {
    const char* name;
    std::vector<std::string> statements;
    const char* expected;
  };
  const std::string job_columns =
      "INSERT INTO jobs (source, source_job_id, title, company, company_id, url, workplace_type, archived, "
      "discovered_at) VALUES ";
  // In each case the last statement is the one that must be refused; those before it set the scene
  // and must succeed.
  const std::vector<Case> cases{
      {"same source and posting id",
       {job_columns + "('lever', '1', 't', 'c', 'u', 'https://a/1', 'unknown', 0, '2024-01-01 00:00:00.000000')",
        job_columns + "('lever', '1', 't', 'c', 'u', 'https://a/2', 'unknown', 0, '2024-01-01 00:00:00.000000')"},
       "UNIQUE constraint failed: jobs.source, jobs.source_job_id"},
      {"same address",
       {job_columns + "('lever', '1', 't', 'c', 'u', 'https://a/1', 'unknown', 0, '2024-01-01 00:00:00.000000')",
        job_columns + "('ashby', '2', 't', 'c', 'u', 'https://a/1', 'unknown', 0, '2024-01-01 00:00:00.000000')"},
       "UNIQUE constraint failed: jobs.url"},
      {"second evaluation of a job",
       {job_columns + "('lever', '1', 't', 'c', 'u', 'https://a/1', 'unknown', 0, '2024-01-01 00:00:00.000000')",
        "INSERT INTO evaluations (job_id, state) VALUES (1, 'active')",
        "INSERT INTO evaluations (job_id, state) VALUES (1, 'active')"},
       "UNIQUE constraint failed: evaluations.job_id"},
      {"evaluation of no job",
       {"INSERT INTO evaluations (job_id, state) VALUES (42, 'active')"},
       "FOREIGN KEY constraint failed"},
      {"second mark of a listing",
       {"INSERT INTO processed_listings (source, source_listing_id, processed_at, status) VALUES ('lever', 'x', "
        "'2024-01-01 00:00:00.000000', 'passed')",
        "INSERT INTO processed_listings (source, source_listing_id, processed_at, status) VALUES ('lever', 'x', "
        "'2024-01-01 00:00:00.000000', 'filtered')"},
       "UNIQUE constraint failed: processed_listings.source, processed_listings.source_listing_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Never committed, so the rows of a case vanish with its unit. That lets the cases reuse the
    // same addresses and lets the evaluation case count on its job having id 1.
    UnitOfWork uow;
    // Stops before the last statement. Writing i + 1 on the left avoids subtracting from an
    // unsigned size; a case with a single statement skips the loop.
    for (std::size_t i = 0; i + 1 < c.statements.size(); ++i) uow.db().exec(c.statements[i]);
    try {
      uow.db().exec(c.statements.back());
      // Reached only when the statement was accepted, which would otherwise pass without a word.
      ADD_FAILURE() << "no constraint failure";
    } catch (const SQLite::Exception& error) {
      EXPECT_EQ(std::string(error.what()), c.expected);
    }
  }
  // The unique constraints are the declared ones.
  const auto index_names = with_unit_of_work([](UnitOfWork& uow) {
    std::set<std::string> names;
    for (const char* table : {"jobs", "processed_listings", "evaluations"}) {
      // Lists the automatic indexes too, which stand for the UNIQUE constraints and carry names
      // given by SQLite.
      SQLite::Statement query(uow.db(), std::string("SELECT name FROM pragma_index_list('") + table + "')");
      while (query.executeStep()) names.insert(query.getColumn(0).getString());
    }
    return names;
  });
  EXPECT_TRUE(index_names.contains("sqlite_autoindex_jobs_1"));  // uq_job_source_id
  EXPECT_TRUE(index_names.contains("sqlite_autoindex_jobs_2"));  // url
}

TEST_F(StorageTest, IncompleteOrDamagedDatabasesAreReportedAndLeftUnchanged) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // The damage ranges from files SQLite cannot read to sound databases lacking one table or one
  // column. The result must be the same for each: reason "incomplete" and the same message.
  const std::vector<Case> cases{
      {"empty file", [] { write_file(paths().DATABASE_PATH, ""); }},
      {"not a database", [] { write_file(paths().DATABASE_PATH, std::string(4096, 'x')); }},
      {"a few bytes", [] { write_file(paths().DATABASE_PATH, "SQLite format 3"); }},
      {"no company_passes table",
       [] { write_database([](SQLite::Database& db) { db.exec("DROP TABLE company_passes"); }); }},
      {"jobs without travel_percent",
       [] { write_database([](SQLite::Database& db) { db.exec("ALTER TABLE jobs DROP COLUMN travel_percent"); }); }},
      {"evaluations without user_feedback",
       [] {
         write_database([](SQLite::Database& db) { db.exec("ALTER TABLE evaluations DROP COLUMN user_feedback"); });
       }},
      {"truncated",
       [] {
         // 300 descriptions of 2000 characters make at least 600,000 bytes, so cutting the file in
         // half takes away pages in use.
         for (int i = 0; i < 300; ++i) {
           Job job = make_job("lever", std::to_string(i));
           job.description = std::string(2000, 'd');
           save_job(job);
         }
         close_idle_database_connections();  // checkpoints and removes the log
         // A log left beside the file could still supply the pages about to be cut off, and the
         // database might then read as whole.
         ASSERT_FALSE(fs::exists(paths().DATABASE_PATH.string() + "-wal"));
         fs::resize_file(paths().DATABASE_PATH, fs::file_size(paths().DATABASE_PATH) / 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an intact new database, so the damage done by one cannot decide the
    // result of another.
    reset_sandbox_roots();
    setup_database();
    c.make();
    close_idle_database_connections();
    // Taken after the connections are closed, because closing may still write to the file. Any
    // later difference then comes from the calls under test.
    const std::string before = file_bytes(paths().DATABASE_PATH);

    EXPECT_FALSE(database_is_initialized());
    const auto result = check_database();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "incomplete");
    EXPECT_EQ(result.error,
              "Your saved jobs could not be verified. Click Clear all saved jobs and history below to create a new, "
              "empty list of saved jobs. Your profile, resume, and preferences will not be affected.");
    const auto stats = get_database_stats();
    EXPECT_TRUE(stats.database_exists);
    // Counts cannot be negative, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(stats.jobs + stats.evaluations + stats.processed_listings, 0);
    // Looking at a damaged file must not alter it: neither the check nor the statistics may create
    // tables, repair anything or write a header into the empty file.
    EXPECT_EQ(file_bytes(paths().DATABASE_PATH), before);

    // Clearing sets the damaged file aside and starts afresh.
    const auto backup = setup_database();
    ASSERT_TRUE(backup.has_value());
    EXPECT_TRUE(fs::exists(*backup));
    // The backup of an empty file may be empty itself, so its size is looked at only when there
    // was content to keep.
    if (!before.empty()) {
      EXPECT_GE(fs::file_size(*backup), 1u);
    }
    EXPECT_TRUE(database_is_initialized());
    EXPECT_TRUE(check_database().ok);
  }
}

TEST_F(StorageTest, ExtraColumnsAreAccepted) {
  write_database([](SQLite::Database& db) { db.exec("ALTER TABLE jobs ADD COLUMN extra TEXT"); });
  // Already true while indexes and first rows are missing, so this question is about tables and
  // columns; the check fills in the rest.
  EXPECT_TRUE(database_is_initialized());
  const auto result = check_database();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.reason, "ready");
  EXPECT_EQ(result.error, std::nullopt);
  // The check added the missing rows and indexes.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM search_state"), 1);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM learned_preferences"), 1);
  // Automatic indexes begin with "sqlite_" and do not match the pattern, so the 3 declared and 14
  // reading indexes are what is counted.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'ix_%'"), 3 + 14);
}

TEST_F(StorageTest, MissingDatabaseIsReportedAndNotCreated) {
  reset_sandbox_roots();
  // A missing file gets its own reason and message, apart from the "incomplete" of a damaged one,
  // though both send the user to the same button.
  const auto result = check_database();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "missing");
  EXPECT_EQ(result.error,
            "Your saved jobs are not set up yet. Click Clear all saved jobs and history below to create a new, empty "
            "list of saved jobs. Your profile, resume, and preferences will not be affected.");
  EXPECT_FALSE(database_is_initialized());
  // With nothing to copy the backup reports an empty result instead of throwing.
  EXPECT_EQ(backup_database(), std::nullopt);
  const auto stats = get_database_stats();
  EXPECT_EQ(stats.database_path, paths().DATABASE_PATH.string());
  EXPECT_FALSE(stats.database_exists);
  EXPECT_EQ(stats.database_size, 0u);
  EXPECT_EQ(stats.jobs + stats.evaluations + stats.processed_listings, 0);
  EXPECT_THROW(UnitOfWork{}, SQLite::Exception);  // a unit of work does not create the file either
  // Comes last on purpose: SQLite can create a file merely by opening it, and none of the calls
  // above may have done so.
  EXPECT_FALSE(fs::exists(paths().DATABASE_PATH));
}

TEST_F(StorageTest, ActiveProviderIsRepaired) {
  struct Case {
    const char* name;
    std::vector<std::string> statements;
    std::vector<AiRow> expected;
  };
  // An active provider is left as it is and a missing row is added inactive beside it. Only when
  // no provider is active does openai become so, and a key already stored survives that. In SQL
  // the comparison (provider = 'anthropic') yields 1 or 0, which sets both rows in one statement.
  const std::vector<Case> cases{
      {"none active", {"UPDATE ai_configuration SET active = 0"}, {{"anthropic", {}, false}, {"openai", {}, true}}},
      {"anthropic active stays",
       {"UPDATE ai_configuration SET active = (provider = 'anthropic')"},
       {{"anthropic", {}, true}, {"openai", {}, false}}},
      {"openai row missing while anthropic active",
       {"DELETE FROM ai_configuration WHERE provider = 'openai'", "UPDATE ai_configuration SET active = 1"},
       {{"anthropic", {}, true}, {"openai", {}, false}}},
      {"no rows", {"DELETE FROM ai_configuration"}, {{"anthropic", {}, false}, {"openai", {}, true}}},
      {"old key kept",
       {"UPDATE ai_configuration SET api_key = 'sk-old', active = 0 WHERE provider = 'openai'"},
       {{"anthropic", {}, false}, {"openai", "sk-old", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_sandbox_roots();
    setup_database();
    // The unit commits on return, so the check meets the altered rows as stored data.
    with_unit_of_work([&](UnitOfWork& uow) {
      for (const auto& sql : c.statements) uow.db().exec(sql);
    });
    EXPECT_TRUE(check_database().ok);
    EXPECT_EQ(ai_rows(), c.expected);
  }
}

TEST_F(StorageTest, ClearingKeepsAiConfigurationAndThreeBackups) {
  // Every table gets a row or a changed value before the clear, so that an empty or default table
  // afterwards is the work of the clear.
  Job job = save_job(make_job("lever", "1")).job;
  with_unit_of_work([&](UnitOfWork& uow) {
    save_quarantine_evaluation(uow, job, {"Location"});
    uow.db().exec("INSERT INTO company_passes (company_id, pass_count) VALUES ('c', 3)");
    uow.db().exec("UPDATE search_state SET last_completed_at = '2024-01-01 00:00:00.000000'");
    uow.db().exec("UPDATE learned_preferences SET preferences_json = '{}'");
    uow.db().exec("UPDATE ai_configuration SET api_key = 'sk-a', active = (provider = 'anthropic')");
  });
  record_processed_listing("lever", "1", LISTING_PASSED);
  // Writes the mark out before the clear; otherwise the count of 0 for processed_listings could
  // hold without anything having been removed.
  flush_processed_listings();

  // The argument names the tables whose rows carry over into the new database; the others start
  // afresh.
  const auto backup = setup_database({"ai_configuration"});
  ASSERT_TRUE(backup.has_value());
  EXPECT_TRUE(fs::exists(*backup));
  const std::string name = backup->filename().string();
  EXPECT_TRUE(name.starts_with("brindlewick_") && name.ends_with(".db")) << name;
  // Compares lengths with a pattern of 37 characters, which catches a shortened time, such as a
  // fraction that lost its leading zeros.
  EXPECT_EQ(name.size(), std::string("brindlewick_YYYYMMDD_HHMMSS_ffffff.db").size());

  for (const char* table : {"jobs", "evaluations", "processed_listings", "company_passes"}) {
    EXPECT_EQ(count_rows(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM search_state WHERE last_completed_at IS NULL"), 1);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM learned_preferences WHERE preferences_json LIKE '%NOT_READY%'"), 1);
  // The update above had no condition on the key, so both providers carry it, and anthropic must
  // still be the active one.
  EXPECT_EQ(ai_rows(), (std::vector<AiRow>{{"anthropic", "sk-a", true}, {"openai", "sk-a", false}}));

  // The backup is a complete database of its own holding the old rows.
  {
    // Opened directly and read-only, to show that the copy stands alone. The block closes it again
    // before further clears remove it.
    SQLite::Database copy(*backup, SQLite::OPEN_READONLY);
    EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM jobs").getInt(), 1);
    EXPECT_EQ(copy.execAndGet("PRAGMA integrity_check").getString(), "ok");
  }

  for (int i = 0; i < 3; ++i) {
    // The pause gives each backup a later time in its name, so that names stay distinct and the
    // oldest can be told.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    setup_database({"ai_configuration"});
  }
  const auto kept = backups();
  // The first clear and these three made four backups; three are kept.
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_FALSE(std::count(kept.begin(), kept.end(), *backup));  // the oldest went
}

TEST_F(StorageTest, FullClearDropsAiConfigurationToo) {
  with_unit_of_work([](UnitOfWork& uow) { uow.db().exec("UPDATE ai_configuration SET api_key = 'sk-a'"); });
  // With no tables named, nothing carries over: the key is gone and openai is the active provider
  // again.
  setup_database();
  EXPECT_EQ(ai_rows(), (std::vector<AiRow>{{"anthropic", std::nullopt, false}, {"openai", std::nullopt, true}}));
}

TEST_F(StorageTest, StatisticsCountRows) {
  for (int i = 0; i < 3; ++i) save_job(make_job("lever", std::to_string(i)));
  with_unit_of_work(UnitOfWork::Mode::WRITE, [](UnitOfWork& uow) {
    // Ids 1 and 2 are those of the first two jobs saved into the fixture's new database.
    auto job0 = load_job(uow, 1);
    auto job1 = load_job(uow, 2);
    save_evaluation(uow, *job0, {80, "STRONG FIT", {}, {"a"}, {}, {}});
    save_quarantine_evaluation(uow, *job1, {"Location"});
  });
  record_processed_listing("lever", "a", LISTING_PASSED);
  record_processed_listing("lever", "b", LISTING_FILTERED);
  flush_processed_listings();
  const auto stats = get_database_stats();
  EXPECT_TRUE(stats.database_exists);
  // The size is that of the main file alone; a log beside it is not added.
  EXPECT_EQ(stats.database_size, fs::file_size(paths().DATABASE_PATH));
  EXPECT_EQ(stats.jobs, 3);
  // Two evaluations were stored, but the one that put its job on hold is not counted.
  EXPECT_EQ(stats.evaluations, 1);
  EXPECT_EQ(stats.processed_listings, 2);
}

TEST_F(StorageTest, DateTimesAreStoredAsUtcText) {
  struct Case {
    const char* input;
    std::optional<std::string> stored;
  };
  // The offset is subtracted: 12:00 at +02:00 is 10:00, and 01:30 at -03:30 is 05:00. A time
  // without an offset is taken as UTC, the fraction is padded to six digits, and text that is no
  // date gives an empty result.
  const std::vector<Case> cases{
      {"2024-05-01T12:00:00+02:00", "2024-05-01 10:00:00.000000"},
      {"2024-05-01T12:00:00", "2024-05-01 12:00:00.000000"},
      {"2024-05-01 12:00:00.5Z", "2024-05-01 12:00:00.500000"},
      {"2024-05-01T01:30:00-03:30", "2024-05-01 05:00:00.000000"},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(to_db_datetime(std::string_view(c.input)), c.stored);
  }
  // A value written with an offset reads back as the UTC instant.
  with_unit_of_work([](UnitOfWork& uow) {
    SearchState state = get_or_create_search_state(uow);
    state.last_completed_at = parse_iso_datetime("2024-05-01T12:00:00+02:00");
    save_search_state(uow, state);
  });
  const auto state = with_unit_of_work([](UnitOfWork& uow) { return get_search_state(uow); });
  // Stops here if the row or its time is missing, since the next line dereferences both.
  ASSERT_TRUE(state && state->last_completed_at);
  EXPECT_EQ(format_utc_datetime(*state->last_completed_at), "2024-05-01 10:00:00.000000");
  EXPECT_EQ(state->previous_completed_at, std::nullopt);
  // Reads the raw column too. Going through the parser and the formatter alone could hide a wrong
  // stored text if both erred in the same way.
  EXPECT_EQ(with_unit_of_work([](UnitOfWork& uow) {
              return uow.db().execAndGet("SELECT last_completed_at FROM search_state").getString();
            }),
            "2024-05-01 10:00:00.000000");
}

TEST_F(StorageTest, SearchStateIsCreatedWhenMissing) {
  with_unit_of_work([](UnitOfWork& uow) { uow.db().exec("DELETE FROM search_state"); });
  EXPECT_EQ(with_unit_of_work([](UnitOfWork& uow) { return get_search_state(uow); }), std::nullopt);
  // The plain getter leaves the table empty; this one inserts the row, and the unit's commit on
  // return keeps it for the count below.
  const auto created = with_unit_of_work([](UnitOfWork& uow) { return get_or_create_search_state(uow); });
  EXPECT_EQ(created, SearchState{});
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM search_state WHERE id = 1"), 1);
}

TEST_F(StorageTest, ReplacedFileIsNotReachedThroughOldConnections) {
  save_job(make_job("lever", "1"));
  // Another program replaces the file while this process holds idle connections.
  const fs::path file = paths().DATABASE_PATH;
  // The empty suffix stands for the database itself, the other two for its log and shared-memory
  // file.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  // On POSIX systems an open connection can go on using a deleted file. Handing out a pooled one
  // would therefore succeed and write where nobody can read, so the unit has to fail instead.
  EXPECT_THROW(UnitOfWork{}, SQLite::Exception);
  setup_database();
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM jobs"), 0);
}

TEST(UniqueConflict, NamesTheRefusingConstraintByCodeAndColumns) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // One table offers four ways to be refused: a unique pair, a unique column, the primary key and
  // NOT NULL.
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT, c TEXT NOT NULL, UNIQUE (a, b), UNIQUE (c))");
  db.exec("INSERT INTO t (id, a, b, c) VALUES (1, 'x', 'y', 'z')");
  // Runs a statement that must fail and returns its exception. If the statement succeeds it
  // throws, since a row that got in would also change what the later cases meet.
  const auto refusal = [&](const char* sql) -> SQLite::Exception {
    try {
      db.exec(sql);
    } catch (const SQLite::Exception& error) {
      return error;
    }
    throw std::logic_error(std::string("no refusal for ") + sql);
  };
  // A conflict needs both the right kind of failure and the exact columns: "t.a" alone does not
  // match a refusal on "t.a, t.b". SQLite words a repeated primary key like a unique conflict but
  // gives it another extended code, so the message alone would not tell the two apart.
  const struct Case {
    const char* sql;
    const char* columns;
    bool conflict;
  } cases[] = {
      {"INSERT INTO t (a, b, c) VALUES ('x', 'y', 'other')", "t.a, t.b", true},
      {"INSERT INTO t (a, b, c) VALUES ('x', 'y', 'other')", "t.a", false},
      {"INSERT INTO t (a, b, c) VALUES ('p', 'q', 'z')", "t.c", true},
      {"INSERT INTO t (a, b, c) VALUES ('p', 'q', 'z')", "t.a, t.b", false},
      {"INSERT INTO t (id, a, b, c) VALUES (1, 'p', 'q', 'r')", "t.id", false},
      {"INSERT INTO t (a, b, c) VALUES ('p', 'q', NULL)", "t.c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " / " + c.columns);
    EXPECT_EQ(is_unique_conflict(refusal(c.sql), c.columns), c.conflict);
  }
}

}  // namespace
}  // namespace bw::test
