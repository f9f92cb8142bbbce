// Test sandboxes. Every test process points its paths at a fresh temporary
// user-data root before main runs, so no test can touch the real Data/.
#pragma once

#include <filesystem>
#include <string>

namespace bw::test {

namespace fs = std::filesystem;

// A folder removed with its content when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "bw-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The repo's App folder and the build's bin folder.
fs::path source_app_dir();
fs::path build_bin_dir();

// Points this process's paths at app_root (default: the repo's App) and a new
// empty data root; returns the data root. Loggers already handed out keep
// their files, so tests that check logs take loggers after this.
fs::path reset_sandbox_roots(const fs::path& app_root = {});

// The data root of the process-wide sandbox.
fs::path sandbox_data_root();

// A temporary tree laid out like the repo: <root>/build/bin holds the built
// programs that ship (BrindlewickServer, Brindlewick, BrindlewickResumeReader),
// <root>/App a copy of App (without build output), and
// user data goes to <root>/Data. The real executables run inside it.
class AppTree {
 public:
  AppTree();
  const fs::path& root() const { return dir_.path(); }
  fs::path bin_dir() const { return root() / "build" / "bin"; }
  fs::path app_dir() const { return root() / "App"; }
  fs::path data_dir() const { return root() / "Data"; }
  fs::path server() const { return bin_dir() / "BrindlewickServer"; }
  fs::path launcher() const { return bin_dir() / "Brindlewick"; }
  // Writes App/config/endpoints.json.
  void write_endpoints(const std::string& json_text) const;
  void write_file(const fs::path& relative, const std::string& text) const;
  std::string read_file(const fs::path& relative) const;

 private:
  TempDir dir_;
};

std::string read_file(const fs::path& path);
// What this process has written to the app channel so far ("" before the first
// record). The channel keeps the file of the first sandbox it was opened in.
std::string app_log_text();
void write_file(const fs::path& path, const std::string& text);

}  // namespace bw::test
