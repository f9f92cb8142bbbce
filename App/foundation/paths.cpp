/*
 * Derives a table of file locations from two roots, the application folder and the data folder,
 * and keeps it behind a mutex after the first use. Whether the process counts as packaged decides
 * how both roots are found, and a packaged run reads the app name from the shipped config to place
 * the data folder. The port helpers read the user's profile through that table. First-run setup
 * creates the data folders and copies in the defaults the user lacks.
 */
#include "foundation/paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "foundation/listen_socket.h"
#include "foundation/text.h"
#include "foundation/time_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace bw {

namespace {

std::mutex paths_mutex;
// Empty until the first paths() call or a test override. paths() returns a reference into it, so
// callers hold on to this object after the lock is released.
std::optional<Paths> current_paths;

// Without "." or ".." segments or a trailing separator, so that messages and
// pages name files plainly. The roots come from the resolved executable, so
// this names the same folders.
fs::path plain_path(const fs::path& path) {
  if (path.empty()) return path;
  fs::path clean = path.lexically_normal();
  // Normalising keeps a trailing separator, so "/opt/app/" has an empty filename and its parent is
  // "/opt/app". A bare "/" has no relative part and is left alone.
  if (clean.has_relative_path() && !clean.has_filename()) clean = clean.parent_path();
  return clean;
}

// Only joins names; nothing here touches the disk or checks that a file exists. With an empty data
// root the user's paths come out relative, such as "config/profile.json", while the shipped ones
// are already complete.
Paths build_paths(const fs::path& given_app_root, const fs::path& given_data_root) {
  const fs::path app_root = plain_path(given_app_root);
  const fs::path data_root = plain_path(given_data_root);
  Paths p;
  p.APP_ROOT = app_root;
  p.PROJECT_ROOT = app_root.parent_path();
  p.APP_CONFIG_DIR = app_root / "config";
  p.APP_NAME_CONFIG_FILE = p.APP_CONFIG_DIR / "app.default.json";
  p.COMPANIES_DEFAULT_FILE = p.APP_CONFIG_DIR / "companies.default.json";
  p.PROFILE_DEFAULT_FILE = p.APP_CONFIG_DIR / "profile.default.json";
  p.SOURCES_DEFAULT_FILE = p.APP_CONFIG_DIR / "sources.default.json";
  p.RESOURCES_FILE = p.APP_CONFIG_DIR / "resources.json";
  p.CITY_COORDINATE_INDEX_FILE = p.APP_CONFIG_DIR / "geonames_index.bin";
  p.ENDPOINTS_FILE = p.APP_CONFIG_DIR / "endpoints.json";
  p.ICONS_DIR = app_root / "icons";
  p.TEMPLATES_DIR = app_root / "web" / "templates";
  p.STATIC_DIR = app_root / "web" / "static";

  p.DATA_ROOT = data_root;
  p.DATA_CONFIG_DIR = data_root / "config";
  p.PROFILE_FILE = p.DATA_CONFIG_DIR / "profile.json";
  p.SOURCES_FILE = p.DATA_CONFIG_DIR / "sources.json";
  p.RESUME_TEXT_FILE = p.DATA_CONFIG_DIR / "resume.txt";
  // The config folder itself, so whatever lists or clears RESUME_DIR also meets profile.json and
  // sources.json.
  p.RESUME_DIR = p.DATA_CONFIG_DIR;
  p.DATA_RUNTIME_DIR = data_root / "data";
  p.DATABASE_PATH = p.DATA_RUNTIME_DIR / "brindlewick.db";
  p.COMPANIES_FILE = p.DATA_RUNTIME_DIR / "companies.json";
  p.COMPANY_BACKUP_DIR = p.DATA_RUNTIME_DIR / "company_backups";
  p.DATABASE_BACKUP_DIR = p.DATA_RUNTIME_DIR / "database_backups";
  p.DATA_LOG_DIR = data_root / "logs";
  p.LOG_DIR = p.DATA_LOG_DIR;
  return p;
}

fs::path home_dir() {
#if defined(_WIN32)
  if (const char* profile = std::getenv("USERPROFILE")) return fs::path(profile);
  return fs::path("C:\\");
#else
  if (const char* home = std::getenv("HOME")) return fs::path(home);
  return fs::path("/");
#endif
}

// The packaged data root; development builds keep data in PROJECT_ROOT/Data.
[[maybe_unused]] fs::path data_root_for(const std::string& app_name) {
#if defined(_WIN32)
  // An unset or empty LOCALAPPDATA falls back to the usual folder below the user's profile.
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) return fs::path(local) / app_name;
  return home_dir() / "AppData" / "Local" / app_name;
#elif defined(__APPLE__)
  return home_dir() / "Library" / "Application Support" / app_name;
#else
  return home_dir() / ".local" / "share" / app_name;
#endif
}

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Could not read " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Could not read " + path.string());
  return text;
}

// The name becomes a folder name in data_root_for(), so a missing, non-string or blank value
// throws instead of giving a path without it. " My App " is returned as "My App".
std::string load_app_name_from(const fs::path& file) {
  auto doc = nlohmann::json::parse(read_text_file(file));
  if (!doc.is_object() || !doc.contains("app_name") || !doc["app_name"].is_string() ||
      trim(doc["app_name"].get<std::string>()).empty()) {
    throw std::runtime_error("Invalid app_name in " + file.string());
  }
  return trim(doc["app_name"].get<std::string>());
}

}  // namespace

namespace {

// The launcher's folder, given the folder of the launcher or of the server
// inside its package.
fs::path package_folder_for(const fs::path& executable_folder) {
  fs::path folder = executable_folder.lexically_normal();
  // A trailing separator would leave the filename empty and shift the parent steps by one, so the
  // tests for "server" below would miss.
  if (!folder.has_filename()) folder = folder.parent_path();
#if defined(__APPLE__)
  // <bundle>.app/Contents/MacOS, or for the server
  // <bundle>.app/Contents/Resources/server/<Name>Server.app/Contents/MacOS.
  const fs::path inner_bundle_parent = folder.parent_path().parent_path().parent_path();
  // From the server's MacOS folder three steps up reach "server"; two more reach the outer
  // Contents, whose MacOS folder holds the launcher.
  if (inner_bundle_parent.filename() == "server") return inner_bundle_parent.parent_path().parent_path() / "MacOS";
  return folder;
#else
  // The server lies in the launcher's folder under server/.
  if (folder.filename() == "server") folder = folder.parent_path();
  return folder;
#endif
}

}  // namespace

bool has_package_marker(const fs::path& executable_folder) {
  std::error_code ec;
  // With the error_code overload, a folder that is absent or cannot be examined counts as having
  // no marker instead of throwing.
  return fs::is_regular_file(package_folder_for(executable_folder) / PACKAGE_MARKER_FILE, ec);
}

bool is_packaged() {
#if defined(BRINDLEWICK_PACKAGED)
  return true;
#else
  // The static local checks the disk on the first call only, so a marker added or removed later
  // does not change the mode of a running process.
  static const bool packaged = has_package_marker(executable_dir());
  return packaged;
#endif
}

fs::path packaged_app_root_for(const fs::path& executable_folder) {
  const fs::path folder = package_folder_for(executable_folder);
#if defined(__APPLE__)
  // The launcher's folder is Contents/MacOS, so its parent's Resources holds the shipped files.
  return folder.parent_path() / "Resources" / "App";
#else
  // Beside the programs, so an unpacked package runs from wherever it lies.
  return folder / "App";
#endif
}

fs::path executable_dir() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // n is the length without the terminator. On failure it is 0, and the function returns an empty
  // path.
  buffer.resize(n);
  return fs::path(buffer).parent_path();
#elif defined(__APPLE__)
  uint32_t size = 0;
  // Called without room for an answer, this only sets size to the bytes needed, terminator
  // included; the second call fills the buffer.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  _NSGetExecutablePath(buffer.data(), &size);
  return fs::path(buffer.c_str()).parent_path();
#else
  std::error_code ec;
  // The kernel keeps this link to the running program, so the result does not depend on the
  // command line. When it cannot be read, the current directory stands in.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
#endif
}

// The lock is held for the whole first build, so threads arriving together wait and share one
// result. Nothing called from here may call paths() again, since the mutex is not recursive:
// load_app_name() would deadlock, which load_app_name_from() avoids by taking the file as an
// argument.
const Paths& paths() {
  std::lock_guard lock(paths_mutex);
  if (!current_paths) {
    if (is_packaged()) {
      fs::path app_root = packaged_app_root_for(executable_dir());
      // Packaged mode builds the table twice. The data folder's name comes from a shipped file,
      // which needs only the application root to be found, so the first pass leaves the data root
      // empty.
      current_paths = build_paths(app_root, fs::path());
      const std::string name = load_app_name_from(current_paths->APP_NAME_CONFIG_FILE);
      *current_paths = build_paths(app_root, data_root_for(name));
    } else {
      // Deliberately not canonicalised: the tree may be copied or linked.
      fs::path app_root = executable_dir() / ".." / ".." / "App";
      // An executable in /src/build/bin gives /src/build/bin/../../App, which build_paths()
      // shortens to /src/App without following links; the data then lies in /src/Data.
      current_paths = build_paths(app_root, app_root.parent_path() / "Data");
    }
  }
  return *current_paths;
}

// Replaces the whole table, so paths() no longer looks at the executable's location or the package
// marker. References handed out earlier see the new values.
void override_roots_for_tests(const fs::path& app_root, const fs::path& data_root) {
  std::lock_guard lock(paths_mutex);
  current_paths = build_paths(app_root, data_root);
}

std::string load_app_name() { return load_app_name_from(paths().APP_NAME_CONFIG_FILE); }

fs::path get_user_data_root() { return paths().DATA_ROOT; }

// The copy comes before the pruning, so a copy that throws leaves the older backups in place. The
// new file counts as one of the three that are kept.
std::optional<fs::path> backup_file(const fs::path& source_file, const fs::path& backup_dir,
                                    const std::string& filename_prefix, const std::string& filename_suffix,
                                    const BackupCopier& copy_file) {
  if (!fs::exists(source_file)) return std::nullopt;
  fs::create_directories(backup_dir);
  const fs::path backup = backup_dir / (filename_prefix + local_stamp(now_utc()) + filename_suffix);
  // A custom copier does the whole job; modification time and permissions are carried over only
  // for the plain copy.
  if (copy_file) {
    copy_file(source_file, backup);
  } else {
    // Overwriting lets a second backup with the same stamp replace the first instead of throwing.
    fs::copy_file(source_file, backup, fs::copy_options::overwrite_existing);
    fs::last_write_time(backup, fs::last_write_time(source_file));
    fs::permissions(backup, fs::status(source_file).permissions());
  }

  std::vector<std::pair<fs::file_time_type, fs::path>> backups;
  for (const auto& entry : fs::directory_iterator(backup_dir)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file()) continue;
    // Prefix and suffix must not overlap: with "ab" and "bc", the name "abc" would pass both tests
    // below although it has no room for a stamp.
    if (name.size() < filename_prefix.size() + filename_suffix.size()) continue;
    if (!name.starts_with(filename_prefix) || !name.ends_with(filename_suffix)) continue;
    backups.emplace_back(entry.last_write_time(), entry.path());
  }
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.filename() > b.second.filename();  // same instant: the later stamp is newer
  });
  // The list is sorted newest first, so with five matches the entries 3 and 4 are deleted.
  // Collecting the paths beforehand keeps the removals out of the directory walk.
  for (std::size_t i = 3; i < backups.size(); ++i) fs::remove(backups[i].second);
  return backup;
}

// Reads the file directly instead of through load_profile(), so asking for the port neither
// repairs nor creates a profile.
int load_configured_app_port() {
  try {
    std::ifstream in(paths().PROFILE_FILE, std::ios::binary);
    if (!in) return DEFAULT_APP_PORT;
    // With exceptions off, malformed text comes back as a discarded value and is handled like a
    // missing key.
    auto doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("app_port")) return DEFAULT_APP_PORT;
    const auto& value = doc["app_port"];
    long long port = 0;
    if (value.is_boolean()) return DEFAULT_APP_PORT;
    if (value.is_number_integer()) {
      port = value.get<long long>();
    } else if (value.is_number_unsigned()) {
      if (value.get<unsigned long long>() > 65535) return DEFAULT_APP_PORT;
      port = static_cast<long long>(value.get<unsigned long long>());
    } else if (value.is_number_float()) {
      const double d = value.get<double>();
      // Checked before the cast, because converting a double beyond the range of long long is
      // undefined. 1e300 stops here, while 8080.7 becomes 8080.
      if (!std::isfinite(d) || std::fabs(d) > 1e9) return DEFAULT_APP_PORT;
      port = static_cast<long long>(std::trunc(d));
    } else if (value.is_string()) {
      auto parsed = parse_int_strict(trim(value.get<std::string>()));
      if (!parsed) return DEFAULT_APP_PORT;
      port = *parsed;
    } else {
      return DEFAULT_APP_PORT;
    }
    // Ports below 1024 need special rights on many systems, and 65535 is the highest TCP port.
    if (port < 1024 || port > 65535) return DEFAULT_APP_PORT;
    return static_cast<int>(port);
  } catch (...) {
    // Never fails: an unreadable or odd profile means the default port.
    return DEFAULT_APP_PORT;
  }
}

// The same bind as the server's own, so a port held only by closed
// connections (TIME_WAIT) counts as free, as it is for the server.
bool port_is_available(int port) { return probe_listen(APP_HOST, port) == 0; }

// The saved port leads and is not repeated: 43125 gives 43125, 43123, 43124, 43126 and so on to
// 43222, 100 entries in all. A saved port outside the fallback range makes it 101.
std::vector<int> app_port_candidates(int saved_port) {
  std::vector<int> ports{saved_port};
  for (int port = DEFAULT_APP_PORT; port < DEFAULT_APP_PORT + APP_PORT_FALLBACK_COUNT; ++port) {
    if (port != saved_port) ports.push_back(port);
  }
  return ports;
}

std::vector<int> app_port_candidates() { return app_port_candidates(load_configured_app_port()); }

void initialize_user_data() {
  const Paths& p = paths();
  // The backup folders are left out, since backup_file() creates its target folder when needed.
  for (const auto& dir : {p.DATA_ROOT, p.DATA_CONFIG_DIR, p.DATA_RUNTIME_DIR, p.DATA_LOG_DIR}) {
    fs::create_directories(dir);
  }
  const std::pair<fs::path, fs::path> pairs[] = {
      {p.COMPANIES_DEFAULT_FILE, p.COMPANIES_FILE},
      {p.PROFILE_DEFAULT_FILE, p.PROFILE_FILE},
      {p.SOURCES_DEFAULT_FILE, p.SOURCES_FILE},
  };
  for (const auto& [shipped, user] : pairs) {
    if (fs::exists(user)) continue;
    // A shipped default is required only when the user's own file is missing, so a complete setup
    // starts without it.
    if (!fs::exists(shipped)) throw std::runtime_error("Default file not found: " + shipped.string());
    // Skipping covers a file that appears between the check above and the copy; it is kept and
    // raises no error.
    fs::copy_file(shipped, user, fs::copy_options::skip_existing);
    std::error_code ec;
    fs::last_write_time(user, fs::last_write_time(shipped), ec);
  }
}

}  // namespace bw
