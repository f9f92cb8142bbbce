// Where the shipped files and the user's data live, the local address and
// ports the server may use, and timestamped backups.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bw {

namespace fs = std::filesystem;

// Every path the system uses, fixed once per process (see paths()).
struct Paths {
  // Shipped, read-only files.
  fs::path APP_ROOT;
  fs::path PROJECT_ROOT;  // development builds only: the parent of APP_ROOT
  fs::path APP_CONFIG_DIR;
  fs::path APP_NAME_CONFIG_FILE;
  fs::path COMPANIES_DEFAULT_FILE;
  fs::path PROFILE_DEFAULT_FILE;
  fs::path SOURCES_DEFAULT_FILE;
  fs::path RESOURCES_FILE;
  fs::path CITY_COORDINATE_INDEX_FILE;
  fs::path ENDPOINTS_FILE;  // development builds only: outbound URL rewrites
  fs::path ICONS_DIR;
  fs::path TEMPLATES_DIR;
  fs::path STATIC_DIR;

  // The user's data.
  fs::path DATA_ROOT;
  fs::path DATA_CONFIG_DIR;
  fs::path PROFILE_FILE;
  fs::path SOURCES_FILE;
  fs::path RESUME_TEXT_FILE;
  fs::path RESUME_DIR;
  fs::path DATA_RUNTIME_DIR;
  fs::path DATABASE_PATH;
  fs::path COMPANIES_FILE;
  fs::path COMPANY_BACKUP_DIR;
  fs::path DATABASE_BACKUP_DIR;
  fs::path DATA_LOG_DIR;
  fs::path LOG_DIR;
};

inline constexpr const char* APP_HOST = "127.0.0.1";
inline constexpr int DEFAULT_APP_PORT = 43123;
inline constexpr int APP_PORT_FALLBACK_COUNT = 100;
inline constexpr int APP_PORT = DEFAULT_APP_PORT;
inline constexpr int PORT_UNAVAILABLE_EXIT_CODE = 2;

inline constexpr const char* SUCCESS_EMOJI = "\u2705";
inline constexpr const char* ERROR_EMOJI = "\u00d7";

// The file an installed package places beside the launcher; its presence
// makes the programs run in packaged mode, so a package can hold the very
// binaries of a development build.
inline constexpr const char* PACKAGE_MARKER_FILE = "brindlewick-package";

// Packaged when built as such or when the package marker lies beside the
// launcher; decided once per process.
bool is_packaged();

// Whether the package marker lies in the launcher's folder, given the folder
// of the running executable (the launcher's or the server's).
bool has_package_marker(const fs::path& executable_folder);

// The process's paths, computed on first use from the executable's location.
const Paths& paths();

// Tests point the process at a sandbox before anything reads a path.
void override_roots_for_tests(const fs::path& app_root, const fs::path& data_root);

// Directory of the running executable.
fs::path executable_dir();

// The shipped files of an installed package, given the folder of the running
// executable. The launcher and the server inside its package (see
// launcher/package_layout.h) find the same folder.
fs::path packaged_app_root_for(const fs::path& executable_folder);

// The trimmed app_name of APP_NAME_CONFIG_FILE; throws std::runtime_error.
std::string load_app_name();

fs::path get_user_data_root();

using BackupCopier = std::function<void(const fs::path& source, const fs::path& backup)>;

// One timestamped copy of source_file in backup_dir; keeps the three newest
// with the same prefix and suffix. Returns nothing when the source is missing.
std::optional<fs::path> backup_file(const fs::path& source_file, const fs::path& backup_dir,
                                    const std::string& filename_prefix,
                                    const std::string& filename_suffix,
                                    const BackupCopier& copy_file = {});

int load_configured_app_port();
bool port_is_available(int port);

// The ports to try, in order: the saved port, then the fallback range.
std::vector<int> app_port_candidates();
std::vector<int> app_port_candidates(int saved_port);

void initialize_user_data();

}  // namespace bw
