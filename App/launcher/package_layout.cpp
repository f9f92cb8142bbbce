/*
 * Works out which server binary the launcher has to start. The application name is reduced to
 * letters and digits and given a suffix, and that file name is then placed beside the launcher or
 * inside the package, depending on the build. The functions that take a platform compute any
 * system's layout anywhere; the overload that takes just the application name asks the running
 * process for its own path first.
 */
#include "launcher/package_layout.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "foundation/paths.h"

#if defined(_WIN32)
#define NOMINMAX
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace bw::launcher {

namespace fs = std::filesystem;

Platform current_platform() {
#if defined(_WIN32)
  return Platform::windows;
#elif defined(__APPLE__)
  return Platform::macos;
#else
  return Platform::other;
#endif
}

std::string executable_name(const std::string& app_name) {
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(app_name.data());
  const int32_t length = static_cast<int32_t>(app_name.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT yields a negative value for ill-formed bytes, so those are dropped. Kept characters
    // are copied as their original bytes: "Öl-Job 2" gives "ÖlJob2".
    if (c >= 0 && (u_isalpha(c) || u_isdigit(c))) out.append(app_name, start, i - start);
  }
  if (out.empty()) throw std::invalid_argument("Could not derive executable name from '" + app_name + "'");
  return out;
}

std::string server_executable_name(const std::string& app_name, Platform platform) {
  return executable_name(app_name) + "Server" + (platform == Platform::windows ? ".exe" : "");
}

fs::path packaged_server_executable(const fs::path& launcher_executable, const std::string& app_name,
                                    Platform platform) {
  const std::string server = server_executable_name(app_name, platform);
  const fs::path folder = launcher_executable.parent_path();
  if (platform == Platform::macos) {
    // <bundle>.app/Contents/MacOS -> <bundle>.app/Contents
    const fs::path contents = folder.parent_path();
    return contents / "Resources" / "server" / (server + ".app") / "Contents" / "MacOS" / server;
  }
  return folder / "server" / server;
}

fs::path launcher_executable() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // n excludes the terminator, so this cuts off the unused tail of the buffer.
  buffer.resize(n);
  fs::path exe(buffer);
#elif defined(__APPLE__)
  uint32_t size = 0;
  // Called without a buffer, this just stores the needed size, terminator included; c_str() below
  // ends the path at that terminator.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  _NSGetExecutablePath(buffer.data(), &size);
  fs::path exe(buffer.c_str());
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe = executable_dir() / "Brindlewick";
#endif
  std::error_code ec2;
  fs::path resolved = fs::canonical(exe, ec2);
  // A path that cannot be resolved is returned as found instead of raising an error.
  return ec2 ? exe : resolved;
}

fs::path packaged_server_executable(const std::string& app_name) {
  return packaged_server_executable(launcher_executable(), app_name);
}

fs::path development_server_executable(const std::string& app_name) {
  return executable_dir() / server_executable_name(app_name);
}

fs::path server_executable(const std::string& app_name) {
  return is_packaged() ? packaged_server_executable(app_name) : development_server_executable(app_name);
}

}  // namespace bw::launcher
