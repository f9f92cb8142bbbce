/*
 * Checks the log files as they appear on disk: the names loggers get, the line format, rotation by
 * size, and the pruning of a whole folder. Most tests write through a Logger and then read the
 * file back, so they see what a user would find. The rotation and pruning tests first fill files
 * to an exact size, because the interesting behaviour sits within a byte of a limit. Others cover
 * outside conditions: another process moving the file, a path that cannot be written, child
 * processes and several threads writing at once.
 */
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include <fcntl.h>

#include "foundation/paths.h"
#include "support/sandbox.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Each test starts with new sandbox roots. log_dir() asks paths() on every call, so it follows the
// current roots instead of remembering a folder.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { data_ = test::reset_sandbox_roots(); }
  fs::path log_dir() const { return paths().DATA_LOG_DIR; }
  fs::path data_;
};

// Replaces the file with exactly size bytes, written in pieces of 64 KiB so that big files need
// little memory. For 100000 bytes it writes 65536 and then 34464; for 0 it leaves an empty file.
void write_sized(const fs::path& file, std::uintmax_t size, char fill = 'x') {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string chunk(1 << 16, fill);
  for (std::uintmax_t left = size; left > 0;) {
    const auto n = std::min<std::uintmax_t>(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Equal addresses prove that the suffix is trimmed before the lookup; two loggers with equal file
// names would not be enough.
TEST_F(LogTest, SameNameGivesSameLoggerAndSuffixIsTrimmed) {
  Logger& a = get_logger(LogChannel::SEARCH, "  greenhouse ");
  Logger& b = get_logger(LogChannel::SEARCH, "greenhouse");
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.file(), log_dir() / "search.greenhouse.log");
  EXPECT_EQ(get_logger(LogChannel::APP).file(), log_dir() / "app.log");
  EXPECT_EQ(get_logger(LogChannel::EVALUATION).file(), log_dir() / "evaluation.log");
  EXPECT_EQ(get_logger(LogChannel::SEARCH, "runner").file(), log_dir() / "search.runner.log");
}

TEST_F(LogTest, BlankSuffixIsRefused) {
  // Tabs and newlines count as blank too, so nothing would remain of these after trimming.
  for (const char* suffix : {"", "   ", "\t\n"}) {
    try {
      get_logger(LogChannel::SEARCH, suffix);
      ADD_FAILURE() << "accepted suffix '" << suffix << "'";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Logger suffix must be a non-empty string.");
    }
  }
}

TEST_F(LogTest, FileAppearsWithTheFirstRecordInTheLineFormat) {
  // Built directly, not through get_logger, so the test picks its own file and no shared logger
  // has opened it before.
  Logger logger(log_dir() / "lazy.log");
  EXPECT_FALSE(fs::exists(logger.file()));
  logger.info("first");
  logger.warning("second é");
  logger.error("third");
  const std::string text = read_file(logger.file());
  const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}) \[(INFO|WARNING|ERROR)\] (.*))");
  std::istringstream lines(text);
  std::vector<std::string> levels, messages;
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    levels.push_back(m[2]);
    messages.push_back(m[3]);
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"INFO", "WARNING", "ERROR"}));
  EXPECT_EQ(messages, (std::vector<std::string>{"first", "second é", "third"}));
  // getline gives the same lines with or without a final newline, so the last one needs its own
  // check.
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(LogTest, ExceptionRecordCarriesTypeMessageAndCauses) {
  Logger logger(log_dir() / "failures.log");
  logger.exception("Worker module failed: os", std::runtime_error("Unsupported worker module: os"));
  try {
    try {
      throw std::out_of_range("inner detail");
    } catch (...) {
      // Throws a type derived from std::runtime_error that also carries the out_of_range. Its name
      // is up to the library, so for the outer failure only the message is compared.
      std::throw_with_nested(std::runtime_error("outer detail"));
    }
  } catch (...) {
    logger.exception("nested", std::current_exception());
  }
  const std::string text = read_file(logger.file());
  EXPECT_NE(text.find("[ERROR] Worker module failed: os\n"), std::string::npos) << text;
  // The failure passed by reference keeps its own type and message.
  EXPECT_NE(text.find("std::runtime_error: Unsupported worker module: os"), std::string::npos) << text;
  EXPECT_NE(text.find("outer detail"), std::string::npos) << text;
  EXPECT_NE(text.find("Caused by: std::out_of_range: inner detail"), std::string::npos) << text;
}

TEST_F(LogTest, RotatesBeforeTheRecordThatWouldReachTheLimit) {
  const fs::path file = log_dir() / "rotate.log";
  Logger logger(file);
  logger.info("probe");
  // Learned from a real record rather than written down, so a change to the line format does not
  // break the sizes below.
  const auto line_size = fs::file_size(file);  // every record here has the same length
  struct Case {
    std::intmax_t room;  // bytes left below the limit before the write
    bool rotates;
  };
  // A record is written in place only if the file stays below the limit. With room for the line
  // plus one byte it ends one byte short and stays; with room for exactly the line it would reach
  // the limit, so the file rotates first.
  const Case cases[] = {{static_cast<std::intmax_t>(line_size) + 1, false},
                        {static_cast<std::intmax_t>(line_size), true},
                        {static_cast<std::intmax_t>(line_size) - 1, true}};
  for (const auto& c : cases) {
    // Copies from the previous case would otherwise satisfy, or spoil, the checks on ".1".
    for (int i = 1; i <= 4; ++i) fs::remove(file.string() + "." + std::to_string(i));
    write_sized(file, MAX_LOG_BYTES - static_cast<std::uintmax_t>(c.room));
    logger.info("probe");
    if (c.rotates) {
      // The record that caused the rotation stands alone in the new file, and the copy keeps the
      // full old size, so nothing was cut or written twice.
      EXPECT_EQ(fs::file_size(file), line_size) << c.room;
      EXPECT_EQ(fs::file_size(file.string() + ".1"), MAX_LOG_BYTES - c.room) << c.room;
    } else {
      EXPECT_EQ(fs::file_size(file), MAX_LOG_BYTES - c.room + line_size) << c.room;
      EXPECT_FALSE(fs::exists(file.string() + ".1")) << c.room;
    }
  }
}

TEST_F(LogTest, KeepsThreeCopiesNewestFirst) {
  const fs::path file = log_dir() / "copies.log";
  Logger logger(file);
  // Each round refills the file to 10 bytes below the limit. A record is longer than that by its
  // timestamp alone, so every write rotates. After five rounds e, d and c remain as copies 1 to 3,
  // and a and b have dropped out.
  for (char generation : {'a', 'b', 'c', 'd', 'e'}) {
    write_sized(file, MAX_LOG_BYTES - 10, generation);
    logger.info("next");
  }
  auto first_char = [](const fs::path& p) { return read_file(p).front(); };
  EXPECT_EQ(first_char(file.string() + ".1"), 'e');
  EXPECT_EQ(first_char(file.string() + ".2"), 'd');
  EXPECT_EQ(first_char(file.string() + ".3"), 'c');
  EXPECT_FALSE(fs::exists(file.string() + ".4"));
  EXPECT_NE(read_file(file).find("[INFO] next"), std::string::npos);
}

TEST_F(LogTest, FollowsAFileRotatedByAnotherProcess) {
  const fs::path file = log_dir() / "shared.log";
  Logger logger(file);
  logger.info("before");
  // An open descriptor follows the renamed file, so a logger that just kept writing would put
  // "after" into the copy. It has to notice that the path no longer names the file it holds.
  fs::rename(file, file.string() + ".1");  // as another writer's rotation would
  logger.info("after");
  EXPECT_EQ(read_file(file).find("before"), std::string::npos);
  EXPECT_NE(read_file(file).find("after"), std::string::npos);
}

TEST_F(LogTest, WriteFailureLosesOnlyTheRecord) {
  // The log "file" is a directory: nothing can be written, nothing is thrown.
  const fs::path file = log_dir() / "blocked.log";
  fs::create_directories(file);
  Logger logger(file);
  EXPECT_NO_THROW(logger.info("lost"));
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(LogTest, OpenLogFileIsNotInheritedByChildProcesses) {
  Logger& logger = get_logger(LogChannel::APP, "inherit");
  logger.info("open");
  // The links under /proc/self/fd show resolved paths, so the log's path has to be resolved as
  // well before comparing.
  const fs::path target = fs::canonical(logger.file());
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path link = fs::read_symlink(entry.path(), ec);
    // Descriptors that are gone by now or point elsewhere are skipped.
    if (ec || link != target) continue;
    const int fd = std::stoi(entry.path().filename().string());
    ++found;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  // Guards the loop: with no match, the flag would never have been checked. One match also shows
  // that the logger keeps its file open after a record.
  EXPECT_EQ(found, 1);
}

TEST_F(LogTest, PruningRemovesOldestFilesUntilUnderTheCap) {
  const std::uintmax_t mib = 1024 * 1024;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uintmax_t>> files;  // oldest first
    std::vector<std::string> removed;
  };
  // The cap is 50 MiB, and reaching it exactly is allowed. The first case adds up to 60: dropping
  // app.log.3 leaves 55 and notes.txt leaves 50, where pruning stops. Age alone decides, so a file
  // that is no log goes before newer logs.
  const Case cases[] = {
      {"sixty mebibytes",
       {{"app.log.3", 5 * mib},
        {"notes.txt", 5 * mib},
        {"app.log.2", 5 * mib},
        {"app.log.1", 5 * mib},
        {"search.lever.log", 20 * mib},
        {"app.log", 20 * mib}},
       {"app.log.3", "notes.txt"}},
      {"exactly the cap", {{"a.log", 25 * mib}, {"b.log", 25 * mib}}, {}},
      {"one byte over", {{"a.log", 25 * mib}, {"b.log", 25 * mib + 1}}, {"a.log"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // Files written in quick succession could share a time, so each gets its own, one minute apart
    // in table order.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(10);
    int age = 0;
    for (const auto& [name, size] : c.files) {
      write_sized(dir / name, size);
      fs::last_write_time(dir / name, base + std::chrono::minutes(age++));
    }
    fs::create_directories(dir / "subfolder");
    maintain_logs(dir.path());
    for (const auto& [name, size] : c.files) {
      const bool expected_gone = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
      EXPECT_EQ(!fs::exists(dir / name), expected_gone) << c.name << ": " << name;
    }
    EXPECT_TRUE(fs::exists(dir / "subfolder")) << c.name;
  }
}

TEST_F(LogTest, PruningCreatesAMissingFolder) {
  test::TempDir dir;
  const fs::path logs = dir / "logs";
  maintain_logs(logs);
  EXPECT_TRUE(fs::is_directory(logs));
}

TEST_F(LogTest, ConcurrentWritersKeepWholeLines) {
  Logger logger(log_dir() / "threads.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i) logger.info("thread " + std::to_string(t) + " record " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(read_file(logger.file()));
  int count = 0;
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[INFO\] thread \d record \d+)");
  // The whole line must match, so two records mixed together fail here. Four threads with 200
  // records each must give 800 lines, which rules out lost ones.
  for (std::string l; std::getline(lines, l); ++count) ASSERT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace bw
