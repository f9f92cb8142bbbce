#include "support/sandbox.h"

#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "foundation/log.h"
#include "foundation/paths.h"

namespace bw::test {

TempDir::TempDir(const std::string& prefix) {
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / (prefix + std::to_string(device()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path source_app_dir() { return BW_SOURCE_APP_DIR; }
fs::path build_bin_dir() { return BW_BIN_DIR; }

namespace {
// Lives for the whole process (loggers may still write into it while other
// statics go away) and is removed after them, at exit of the process that made
// it; a forked child's exit leaves it alone.
TempDir& process_sandbox() {
  static TempDir* dir = [] {
    auto* made = new TempDir("bw-sandbox-");
    static const fs::path root = made->path();
    static const pid_t owner = ::getpid();
    std::atexit([] {
      if (::getpid() != owner) return;
      std::error_code ec;
      fs::remove_all(root, ec);
    });
    return made;
  }();
  return *dir;
}
int counter = 0;

// Before main: nothing in a test process may see the repo's Data/.
struct InstallSandbox {
  InstallSandbox() { reset_sandbox_roots(); }
} install_sandbox;
}  // namespace

fs::path sandbox_data_root() { return process_sandbox().path(); }

fs::path reset_sandbox_roots(const fs::path& app_root) {
  fs::path data = process_sandbox().path() / ("data-" + std::to_string(++counter));
  fs::create_directories(data);
  override_roots_for_tests(app_root.empty() ? source_app_dir() : app_root, data);
  return data;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string app_log_text() {
  const fs::path file = get_logger(LogChannel::APP).file();
  return fs::exists(file) ? read_file(file) : std::string();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

AppTree::AppTree() : dir_("bw-tree-") {
  fs::create_directories(bin_dir());
  // Only the programs that ship: the test and benchmark binaries beside them
  // are large. Hard links keep this cheap; /proc/self/exe still names the link.
  for (const char* program : {"BrindlewickServer", "Brindlewick", "BrindlewickResumeReader"}) {
    const fs::path from = build_bin_dir() / program;
    if (!fs::exists(from)) continue;
    std::error_code ec;
    fs::create_hard_link(from, bin_dir() / program, ec);
    if (ec) fs::copy_file(from, bin_dir() / program);
  }
  fs::copy(source_app_dir(), app_dir(), fs::copy_options::recursive);
  std::error_code ec;
  fs::remove(app_dir() / "config" / "endpoints.json", ec);
}

void AppTree::write_endpoints(const std::string& json_text) const {
  write_file(app_dir() / "config" / "endpoints.json", json_text);
}

void AppTree::write_file(const fs::path& relative, const std::string& text) const {
  bw::test::write_file(root() / relative, text);
}

std::string AppTree::read_file(const fs::path& relative) const { return bw::test::read_file(root() / relative); }

}  // namespace bw::test
