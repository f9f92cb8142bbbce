// Applications through the real BrindlewickServer: they outlive a clear of the
// job database and a restart, and viewing or downloading them writes nothing.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>

#include "support/process.h"
#include "support/sandbox.h"

namespace bw::web {
namespace {

namespace fs = std::filesystem;
using test::AppTree;
using test::Process;

// Starts a server process on the tree's data and returns once it answers as healthy. A failed
// start is only recorded, with the process's stderr, because a fatal assertion cannot be used in a
// function that returns a value; the caller then goes on with the process it got.
std::unique_ptr<Process> serve(const AppTree& tree, int port) {
  Process::Options options;
  options.args = {"--port", std::to_string(port)};
  auto server = std::make_unique<Process>(tree.server(), options);
  EXPECT_TRUE(test::wait_until_healthy(port)) << server->stderr_text();
  return server;
}

// Asks the server to shut down over HTTP and waits up to 15 seconds for the process to end, so
// that a later start on the same tree does not run beside it.
void stop(int port, Process& server) {
  EXPECT_EQ(test::http_post(port, "/shutdown", "").status, 200);
  EXPECT_TRUE(server.wait(std::chrono::seconds(15)));
}

TEST(ApplicationsProcess, AnApplicationOutlivesAClearAndARestart) {
  AppTree tree;
  const fs::path data = tree.data_dir() / "data";
  int port = test::free_port();
  auto server = serve(tree, port);
  {
    // The job is written straight into the server's database. The inner scope closes this
    // connection before the first request, and as the first row of the table the job gets id 1,
    // which the paths below use.
    SQLite::Database db((data / "brindlewick.db").string(), SQLite::OPEN_READWRITE);
    db.exec(
        "INSERT INTO jobs (source, source_job_id, title, company, company_id, url, workplace_type, archived, "
        "discovered_at) VALUES ('lever', 'p-1', 'Kept Engineer', 'Acme', '0b5e3a52-7c1d-4f0e-9a4b-2d9c8e1f6a70', "
        "'https://jobs.example.com/p-1', 'remote', 0, '2026-03-01 10:00:00.000000')");
  }
  EXPECT_EQ(test::http_post(port, "/getting-started/accept-terms", "accept_terms=on").status, 302);
  EXPECT_EQ(test::http_post(port, "/job/1/decision", "decision=APPLY").status, 302);
  EXPECT_EQ(test::http_post(port, "/applications/1/stage", "stage=interviewing&note=First+call").status, 200);
  // The rest of the test is about life after the clear, so a refused clear ends it here.
  ASSERT_EQ(test::http_post(port, "/database/clear", "confirm=1").status, 200);
  EXPECT_EQ(test::http_get(port, "/job/1").status, 404);

  // Page views and downloads leave the file as it was.
  const auto written = fs::last_write_time(data / "applications.db");
  const auto size = fs::file_size(data / "applications.db");
  for (const char* path : {"/applications", "/applications/export.csv", "/jobs/export.csv"}) {
    EXPECT_EQ(test::http_get(port, path, {{"Accept", "text/html"}}).status, 200) << path;
  }
  EXPECT_EQ(fs::last_write_time(data / "applications.db"), written);
  EXPECT_EQ(fs::file_size(data / "applications.db"), size);
  stop(port, *server);

  port = test::free_port();
  // A second process on the same tree has only the files to read from, so what it shows was stored
  // on disk.
  server = serve(tree, port);
  const auto page = test::http_get(port, "/applications");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Kept Engineer"), std::string::npos);
  EXPECT_NE(page.body.find("1 applied \u00b7 1 interviewing"), std::string::npos);
  const auto csv = test::http_get(port, "/applications/export.csv");
  EXPECT_NE(csv.body.find("Interviewing: First call"), std::string::npos) << csv.body;
  // The start backed the intact file up.
  EXPECT_TRUE(fs::exists(data / "application_backups"));
  stop(port, *server);
}

TEST(ApplicationsProcess, TheServerSetsADamagedFileAsideAtStart) {
  AppTree tree;
  const fs::path data = tree.data_dir() / "data";
  fs::create_directories(data);
  // The file is in place before the server starts, and its text lacks the header SQLite expects.
  test::write_file(data / "applications.db", "not SQLite at all");
  const int port = test::free_port();
  auto server = serve(tree, port);
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(data)) {
    if (entry.path().filename().string().starts_with("applications.corrupt.")) aside.push_back(entry.path());
  }
  // Fatal, because aside.front() on an empty vector is undefined.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_file(aside.front()), "not SQLite at all");
  const auto page = test::http_get(port, "/applications");
  EXPECT_NE(page.body.find(aside.front().filename().string()), std::string::npos);
  stop(port, *server);
}

}  // namespace
}  // namespace bw::web
