// Replacing a file so that readers see the old or the new content, never a
// part of either.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace bw {

// Writes text to a temporary beside the target, syncs it, renames it over the
// target and syncs the folder. Temporaries of this target older than 24 hours
// are removed first. On failure the temporary is removed, the old file stays,
// and the error propagates.
void atomic_write_text(const std::filesystem::path& path, std::string_view text);

// The temporary-file prefix for a target: ".<name>.bw-tmp-".
std::string temporary_prefix(const std::filesystem::path& target);

// Holds an advisory lock on "<target>.lock" for one load-change-save cycle, so
// that concurrent writers of one document (in any process) take turns.
// Readers take no lock.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& target);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
  std::mutex* mutex_ = nullptr;
};

}  // namespace bw
