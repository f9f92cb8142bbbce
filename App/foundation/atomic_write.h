// Replacing a file so that readers see the old or the new content, never a
// part of either.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace bw {

// Writes text (UTF-8; line feeds become CR LF on Windows) to a temporary
// ".<name>.bw-tmp-<random>" beside the target, syncs it, renames it over the
// target and syncs the folder. Temporaries of this target older than 24 hours
// are removed first. A replaced file keeps its permission bits. On failure
// the temporary is removed, the old file stays, and the error propagates.
void atomic_write_text(const std::filesystem::path& path, std::string_view text);

// The temporary-file prefix for a target: ".<name>.bw-tmp-".
std::string temporary_prefix(const std::filesystem::path& target);

// Holds an advisory lock on "<target>.lock" for one load-change-save cycle, so
// that concurrent writers of one document (in any process) take turns.
// Readers take no lock. Not re-entrant: one thread must not lock the same
// target twice.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& target);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::mutex* mutex_ = nullptr;
};

}  // namespace bw
