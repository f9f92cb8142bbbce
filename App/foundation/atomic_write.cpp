#include "foundation/atomic_write.h"

#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace bw {

namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(bytes, &now, sizeof bytes);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

void remove_stale_temporaries(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(86'400);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    if (!it->path().filename().string().starts_with(prefix)) continue;
    const auto mtime = it->last_write_time(entry_ec);
    if (entry_ec || mtime >= cutoff) continue;
    fs::remove(it->path(), entry_ec);
  }
}

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

void write_all(int fd, std::string_view text, const fs::path& path) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Could not write", path);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string temporary_prefix(const fs::path& target) {
  return "." + target.filename().string() + ".bw-tmp-";
}

void atomic_write_text(const fs::path& path, std::string_view text) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::create_directories(folder);
  const std::string prefix = temporary_prefix(path);
  remove_stale_temporaries(folder, prefix);

  const fs::path temporary = folder / (prefix + random_suffix());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail("Could not create", temporary);
  try {
    write_all(fd, text, temporary);
    if (::fsync(fd) != 0) fail("Could not sync", temporary);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail("Could not close", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail("Could not replace", path);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove(temporary, ec);
    throw;
  }
  // The rename is durable only once the folder itself is synced.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

namespace {
// flock locks belong to the open file description, so two threads of one
// process would not exclude each other; a process-wide mutex per lock file
// covers that case.
std::mutex& in_process_mutex(const std::string& key) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>>* table = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard lock(guard);
  auto& slot = (*table)[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}
}  // namespace

FileLock::FileLock(const fs::path& target) {
  const fs::path lock_path = target.string() + ".lock";
  mutex_ = &in_process_mutex(fs::absolute(lock_path).lexically_normal().string());
  mutex_->lock();
  std::error_code ec;
  fs::create_directories(lock_path.parent_path(), ec);
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    mutex_->unlock();
    fail("Could not open lock file", lock_path);
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    mutex_->unlock();
    fail("Could not lock", lock_path);
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  mutex_->unlock();
}

}  // namespace bw
