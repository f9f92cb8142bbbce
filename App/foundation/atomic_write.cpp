/*
 * Replaces files by way of a synced temporary and a rename, and serialises writers with a lock
 * file. atomic_write_text prepares the folder, clears old leftovers and picks a name, then hands
 * over to the platform's write_replacing, whose failures come back as exceptions after the open
 * handle is closed. FileLock is independent of that path: a caller takes it around its own load,
 * change and save. It combines a mutex for threads with a file lock for processes.
 */
#include "foundation/atomic_write.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#if defined(_WIN32)
#define NOMINMAX
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bw {

namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
  unsigned char bytes[8];
  // If the generator fails, the clock's tick count fills the bytes instead. The name only has to
  // differ from others, and the exclusive create refuses one that is taken.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(bytes, &now, sizeof bytes);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high half of the byte comes first, so 8 bytes give 16 digits and 0x3c reads "3c".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Cleaning up is best effort: an unreadable folder ends the loop, and an entry that cannot be
// examined or removed is passed over, so neither stops the write that follows.
void remove_stale_temporaries(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  // A younger temporary may belong to a writer that is still at work.
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(86'400);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // Only plain files: a link or folder with that name is not ours to delete.
    if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
    if (!it->path().filename().string().starts_with(prefix)) continue;
    const auto mtime = it->last_write_time(entry_ec);
    if (entry_ec || mtime >= cutoff) continue;
    fs::remove(it->path(), entry_ec);
  }
}

#if defined(_WIN32)

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what + " " + path.string());
}

// Text mode: a line feed is written as carriage return and line feed.
std::string to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A line feed already preceded by a carriage return is left alone, so "a\nb" becomes "a\r\nb"
    // and "a\r\nb" stays as it is.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

void write_replacing(const fs::path& temporary, const fs::path& path, std::string_view text) {
  HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("Could not create", temporary);
  try {
    const std::string bytes = to_crlf(text);
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD n = 0;
      // WriteFile takes a 32-bit length, so larger texts go out in pieces of at most 1 GiB.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) fail("Could not write", temporary);
      done += n;
    }
    if (!FlushFileBuffers(h)) fail("Could not sync", temporary);
    const BOOL closed = CloseHandle(h);
    // Marked as closed before the result is checked, or the catch block would close the handle a
    // second time.
    h = INVALID_HANDLE_VALUE;
    if (!closed) fail("Could not close", temporary);
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      fail("Could not replace", path);
    }
  } catch (...) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    throw;
  }
}

#else

// Reads errno, so it must be called before anything else can overwrite the failed call's code.
[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

void write_all(int fd, std::string_view text, const fs::path& path) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // write may take fewer bytes than offered, so the loop moves on by what was accepted. An
    // interrupted call is simply repeated.
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Could not write", path);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void write_replacing(const fs::path& temporary, const fs::path& path, std::string_view text) {
  // O_EXCL makes the open fail if the name exists, so another writer's temporary is never
  // overwritten.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail("Could not create", temporary);
  try {
    // The replacement keeps the permission bits of the file it replaces.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
      ::fchmod(fd, existing.st_mode & 07777);
    }
    write_all(fd, text, temporary);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd) != 0) fail("Could not sync", temporary);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail("Could not close", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("Could not replace", path);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    throw;
  }
}

#endif

}  // namespace

std::string temporary_prefix(const fs::path& target) { return "." + target.filename().string() + ".bw-tmp-"; }

void atomic_write_text(const fs::path& path, std::string_view text) {
  // A bare file name has an empty parent, which stands for the current directory.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::create_directories(folder);
  const std::string prefix = temporary_prefix(path);
  remove_stale_temporaries(folder, prefix);

  fs::path temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = folder / (prefix + random_suffix());
    std::error_code ec;
    // After nine names the last one is used regardless, and the exclusive create decides whether
    // it is free.
    if (!fs::exists(temporary, ec) || attempt >= 8) break;
  }
  try {
    write_replacing(temporary, path, text);
  } catch (...) {
    std::error_code ec;
    // The non-throwing overload keeps a failed removal from replacing the original error.
    fs::remove(temporary, ec);
    throw;
  }
#if !defined(_WIN32)
  // The rename is durable only once the folder itself is synced.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
#endif
}

namespace {
// Whole-file locks belong to the open file (description), so two threads of
// one process would not exclude each other; a process-wide mutex per lock
// file covers that case.
std::mutex& in_process_mutex(const std::string& key) {
  // Protects the table only. The caller locks the returned mutex after this one is released, so
  // waiting for one lock file does not hold up the others.
  static std::mutex guard;
  // Never destroyed: locks may still be released during static destruction.
  static auto* table = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard lock(guard);
  auto& slot = (*table)[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}
}  // namespace

FileLock::FileLock(const fs::path& target) {
  const fs::path lock_path = target.string() + ".lock";
  // Different spellings must lead to the same mutex: "x/../b.lock" and "b.lock" both become the
  // absolute path of "b.lock".
  mutex_ = &in_process_mutex(fs::absolute(lock_path).lexically_normal().string());
  // The mutex is taken before the file lock. If a later step throws, held gives it back, since the
  // destructor does not run for an object whose constructor failed.
  std::unique_lock held(*mutex_);
  std::error_code ec;
  if (!lock_path.parent_path().empty()) fs::create_directories(lock_path.parent_path(), ec);
#if defined(_WIN32)
  // Sharing lets other processes open the lock file too; they then wait in LockFileEx, not fail
  // here.
  HANDLE h = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("Could not open lock file", lock_path);
  OVERLAPPED overlapped{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &overlapped)) {
    CloseHandle(h);
    fail("Could not lock", lock_path);
  }
  handle_ = h;
#else
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) fail("Could not open lock file", lock_path);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int saved = errno;
    ::close(fd_);
    fd_ = -1;
    // close may change errno, and fail reports whatever errno holds.
    errno = saved;
    fail("Could not lock", lock_path);
  }
#endif
  // Detaches the guard without unlocking, so the mutex stays locked until the destructor.
  held.release();
}

// Undoes the constructor in reverse: the file lock goes first, then the mutex lets the next thread
// in. The lock file itself stays on disk.
FileLock::~FileLock() {
#if defined(_WIN32)
  if (handle_) {
    OVERLAPPED overlapped{};
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, MAXDWORD, MAXDWORD, &overlapped);
    CloseHandle(static_cast<HANDLE>(handle_));
  }
#else
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
#endif
  mutex_->unlock();
}

}  // namespace bw
