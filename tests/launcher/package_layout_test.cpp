/*
 * Follows the steps from a display name to a running server. The name is stripped down to an
 * executable name, the platform turns that into the server's file name, and the launcher's own
 * path decides the folder. The last test turns a server path into a command and needs a real file,
 * so it writes one into a temporary folder.
 */
#include "launcher/package_layout.h"

#include <gtest/gtest.h>

#include "launcher/launcher.h"
#include "support/sandbox.h"

namespace bw::launcher {
namespace {

namespace fs = std::filesystem;

// Letters and digits of any script stay, with their case, while spaces and punctuation go: "
// Job-Search 2.0 " loses its blanks, hyphen and dot and becomes "JobSearch20".
TEST(PackageLayout, ExecutableNamesKeepOnlyLettersAndDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"Brindlewick", "Brindlewick"}, {"Brindle wick!", "Brindlewick"},   {" Job-Search 2.0 ", "JobSearch20"},
      {"Café Zürich", "CaféZürich"},  {"ジョブ・サーチ", "ジョブサーチ"}, {"١٢٣ app", "١٢٣app"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(executable_name(name), expected) << name;
  // A name with nothing left must throw rather than give an empty file name. The last entry is not
  // valid UTF-8, so it holds no letter either, and the message still has to quote its bytes
  // unchanged.
  for (const char* empty : {"", "  ", "-._!", "\xFF\xFE"}) {
    try {
      executable_name(empty);
      ADD_FAILURE() << empty;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Could not derive executable name from '") + empty + "'");
    }
  }
}

TEST(PackageLayout, ServerNamesByPlatform) {
  EXPECT_EQ(server_executable_name("Brindlewick", Platform::other), "BrindlewickServer");
  EXPECT_EQ(server_executable_name("Brindlewick", Platform::macos), "BrindlewickServer");
  EXPECT_EQ(server_executable_name("Brindlewick", Platform::windows), "BrindlewickServer.exe");
}

TEST(PackageLayout, PackagedServerLiesInsideTheLaunchersPackage) {
  struct Case {
    const char* launcher;
    Platform platform;
    const char* server;
  };
  // On macOS the server is a bundle of its own under Contents/Resources, so the path climbs out of
  // Contents/MacOS first. On the other two platforms it sits in a "server" folder next to the
  // launcher.
  const Case cases[] = {
      {"/Applications/Brindlewick.app/Contents/MacOS/Brindlewick", Platform::macos,
       "/Applications/Brindlewick.app/Contents/Resources/server/BrindlewickServer.app/Contents/MacOS/"
       "BrindlewickServer"},
      {"/opt/brindlewick/bin/Brindlewick", Platform::other, "/opt/brindlewick/bin/server/BrindlewickServer"},
      {"/c/Program Files/Brindlewick/Brindlewick.exe", Platform::windows,
       "/c/Program Files/Brindlewick/server/BrindlewickServer.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(packaged_server_executable(c.launcher, "Brindlewick", c.platform), fs::path(c.server)) << c.launcher;
  }
}

TEST(PackageLayout, DevelopmentServerLiesBesideTheLauncher) {
  EXPECT_EQ(development_server_executable("Brindlewick").parent_path(), launcher_executable().parent_path());
  EXPECT_EQ(development_server_executable("Brindlewick").filename(), "BrindlewickServer");
}

TEST(ServerCommand, NeedsTheExecutableAndRunsInItsFolder) {
  test::TempDir dir;
  const fs::path server = dir / "server" / "BrindlewickServer";
  try {
    // Nothing has been written yet, so this call must throw. The same call succeeds once the file
    // exists.
    server_command(server, 43124);
    ADD_FAILURE();
  } catch (const ServerNotFound& e) {
    EXPECT_EQ(std::string(e.what()), "Packaged server executable not found: " + server.string());
  }
  test::write_file(server, "#!/bin/sh\n");
  const Command with_port = server_command(server, 43124);
  EXPECT_EQ(with_port.program, server);
  EXPECT_EQ(with_port.args, (std::vector<std::string>{"--port", "43124"}));
  EXPECT_EQ(with_port.working_dir, dir / "server");
  // Without a port the flag is left out too, so no "--port" is passed without a value.
  EXPECT_TRUE(server_command(server, std::nullopt).args.empty());
}

}  // namespace
}  // namespace bw::launcher
