/*
 * Checks that a file is replaced as a whole or not at all, and that a lock on it keeps
 * read-change-write cycles apart. The writing tests look at the target and then at its folder,
 * where a leftover temporary would betray an unfinished write. Failures are provoked for real, by
 * a folder in the target's place and by a file-size limit in a child process. The last test
 * combines both parts: each writer holds the lock while it reads a counter and writes it back.
 */
#include "foundation/atomic_write.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"

namespace bw {
namespace {

using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// Looks only directly in the given folder, so it must be the one the target lies in.
std::vector<std::string> temporaries(const fs::path& folder, const fs::path& target) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(temporary_prefix(target))) found.push_back(name);
  }
  return found;
}

// Moves the modification time back, which makes a file look old without waiting. The time comes
// from the file clock, whose epoch can differ from that of the system clock.
void age(const fs::path& file, std::chrono::seconds by) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

TEST(AtomicWrite, CreatesFoldersAndReplacesTheWholeFile) {
  test::TempDir dir;
  const fs::path target = dir / "a" / "b" / "doc.json";
  // Neither of the two folders above the target exists yet. The later writes are shorter and then
  // empty, so any tail left from the longer text would show.
  atomic_write_text(target, "first, rather long content\n");
  EXPECT_EQ(read_file(target), "first, rather long content\n");
  atomic_write_text(target, "2\n");
  EXPECT_EQ(read_file(target), "2\n");
  atomic_write_text(target, "");
  EXPECT_EQ(read_file(target), "");
  EXPECT_TRUE(temporaries(target.parent_path(), target).empty());
  EXPECT_EQ(temporary_prefix(target), ".doc.json.bw-tmp-");
}

TEST(AtomicWrite, RemovesOnlyThisTargetsStaleTemporaries) {
  test::TempDir dir;
  const fs::path target = dir / "profile.json";
  struct Case {
    std::string name;
    std::chrono::seconds age;
    bool survives;
  };
  // The limit is one day, 86,400 seconds: 25 hours (90,000 s) is past it and 23 hours (82,800 s)
  // is not. The last three names are old enough but miss the prefix by another target's name, the
  // leading dot or the final dash, so they must stay.
  const std::vector<Case> cases = {
      {".profile.json.bw-tmp-x1y2", std::chrono::hours(25), false},
      {".profile.json.bw-tmp-old", std::chrono::seconds(86'400 + 60), false},
      {".profile.json.bw-tmp-young", std::chrono::hours(23), true},
      {".companies.json.bw-tmp-x1y2", std::chrono::hours(25), true},
      {"profile.json.bw-tmp-x1y2", std::chrono::hours(25), true},
      {".profile.json.bw-tmp", std::chrono::hours(25), true},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, "stale");
    age(dir / c.name, c.age);
  }
  // A folder with a temporary's name is not a file to delete.
  fs::create_directory(dir / ".profile.json.bw-tmp-folder");
  age(dir / ".profile.json.bw-tmp-folder", std::chrono::hours(48));

  // One ordinary write does the clean-up; there is no separate call for it.
  atomic_write_text(target, "{}\n");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.survives) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / ".profile.json.bw-tmp-folder"));
  EXPECT_EQ(read_file(target), "{}\n");
}

TEST(AtomicWrite, FailedRenameLeavesTheOldTargetAndNoTemporary) {
  test::TempDir dir;
  // A non-empty folder in the target's place cannot be renamed over.
  const fs::path target = dir / "doc.json";
  fs::create_directory(target);
  write_file(target / "keep", "kept");
  // By now the new content can be complete in its temporary, so the error path has to remove that
  // file as well as report the failure.
  EXPECT_THROW(atomic_write_text(target, "new\n"), std::system_error);
  EXPECT_EQ(read_file(target / "keep"), "kept");
  EXPECT_TRUE(temporaries(dir.path(), target).empty());
}

TEST(AtomicWrite, FailedWriteLeavesTheOldTargetAndNoTemporary) {
  test::TempDir dir;
  const fs::path target = dir / "doc.json";
  write_file(target, "old content\n");
  // In a child, a file-size limit makes the write itself fail part-way.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Going over the limit raises SIGXFSZ, which by default kills the process. Ignored, it lets
    // the write fail with an error that the code can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit applies to this child alone. 100,000 bytes against 4,096 means that the write
    // breaks off after it has begun.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      atomic_write_text(target, std::string(100'000, 'x'));
    } catch (const std::system_error&) {
      // Leaves without unwinding, so the child neither runs the rest of the tests nor destroys its
      // copy of the temporary folder object. Status 0 means that the error was thrown, 1 that the
      // write claimed success.
      _exit(0);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported";
  EXPECT_EQ(read_file(target), "old content\n");
  EXPECT_TRUE(temporaries(dir.path(), target).empty());
}

TEST(AtomicWrite, ReplacementKeepsThePermissionBits) {
  test::TempDir dir;
  const fs::path target = dir / "secret.json";
  write_file(target, "a");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  atomic_write_text(target, "b");
  // The replacement is a new file, so the owner-only mode has to be carried over or the content
  // could become readable to others.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(FileLock, SerialisesReadModifyWriteAcrossProcessesAndThreads) {
  test::TempDir dir;
  const fs::path counter = dir / "counter.txt";
  atomic_write_text(counter, "0");
  auto bump = [&] {
    for (int i = 0; i < 50; ++i) {
      // Held from the read to the end of the write. Without it two writers could both read 7 and
      // both write 8, losing one step.
      FileLock lock(counter);
      const int value = std::stoi(read_file(counter));
      atomic_write_text(counter, std::to_string(value + 1));
    }
  };
  std::vector<pid_t> children;
  for (int c = 0; c < 3; ++c) {
    // The children are forked before the threads start, because a fork copies only the calling
    // thread and could inherit a lock that another thread holds.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bump();
      _exit(0);
    }
    children.push_back(pid);
  }
  std::thread a(bump), b(bump);
  a.join();
  b.join();
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Three processes and two threads make 50 steps each, 250 in all; a lower number means lost
  // updates.
  EXPECT_EQ(read_file(counter), std::to_string(5 * 50));
  // The lock is a file of its own beside the target, and it stays after the last release.
  EXPECT_TRUE(fs::exists(dir / "counter.txt.lock"));
}

}  // namespace
}  // namespace bw
