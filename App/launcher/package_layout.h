// Where the server executable lies relative to the launcher, in installed
// packages and in development builds.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace bw::launcher {

enum class Platform { windows, macos, other };

// The platform this build runs on.
Platform current_platform();

// The application name with every character removed that is not a (Unicode)
// letter or digit. Throws std::invalid_argument "Could not derive executable
// name from '<app name>'" when nothing is left.
std::string executable_name(const std::string& app_name);

// "<executable name>Server", with ".exe" on Windows.
std::string server_executable_name(const std::string& app_name, Platform platform = current_platform());

// The server inside an installed package, given the launcher's own path with
// links resolved:
//   macOS   <bundle>.app/Contents/MacOS/<launcher> ->
//           <bundle>.app/Contents/Resources/server/<Name>Server.app/Contents/MacOS/<Name>Server
//   others  <launcher folder>/server/<Name>Server[.exe]
std::filesystem::path packaged_server_executable(const std::filesystem::path& launcher_executable,
                                                 const std::string& app_name, Platform platform = current_platform());
// The same for the running launcher.
std::filesystem::path packaged_server_executable(const std::string& app_name);

// A development build keeps the server beside the launcher (build/bin).
std::filesystem::path development_server_executable(const std::string& app_name);

// The server this launcher starts: packaged or development layout by build.
std::filesystem::path server_executable(const std::string& app_name);

// The running launcher's path with links resolved.
std::filesystem::path launcher_executable();

}  // namespace bw::launcher
