// The real evaluation worker child against the fake AI program: a key in
// the system credential store (the private keyring of the test run), the
// endpoint rewrites in the tree, and the prompts as the service received them.
#include <gtest/gtest.h>

#include <algorithm>

#include "ai/ai_provider.h"
#include "ai/credential_store.h"
#include "foundation/paths.h"
#include "storage/database.h"
#include "storage/persistence.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw::test {
namespace {

// The same value goes into the fake server's script and into the credential store, so a child that
// sent no key or another one would be answered 401.
const std::string KEY = "sk-proj-TESTKEYopenai0123456789abcdef";

TEST(FakeAiWorkerProcess, ChildEvaluatesOneGroupThroughTheService) {
  AppTree tree;
  TempDir scratch;
  write_file(scratch / "script.json",
             R"({"keys": {"openai": ")" + KEY + R"("}, "answers": {"job_evaluation": {"score": 83,
                 "role_alignment": {"evidence": "partial", "explanation": "Close."}, "requirements": [],
                 "fit_reasons": ["Größere Plattform"], "concerns": [], "unknowns": ["Salary"]}}})");
  Process::Options fake_options;
  fake_options.args = {"--script", (scratch / "script.json").string()};
  Process fake(build_bin_dir() / "fake_ai_server", fake_options);
  // The server prints two lines at start. Counting newlines waits until both are complete; an
  // exception while reading counts as not ready yet.
  ASSERT_TRUE(wait_for([&] {
    try {
      const auto out = fake.stdout_text();
      return std::count(out.begin(), out.end(), '\n') >= 2;
    } catch (const std::exception&) {
      return false;
    }
  }));
  const std::string banner = fake.stdout_text();
  const auto line_end = banner.find('\n');
  // The number starts at offset 5 of the first line: with a 10-character line, substr(5, 5) is the
  // port. The second line goes into the tree as the child's endpoint rewrites.
  const int port = std::stoi(banner.substr(5, line_end - 5));
  tree.write_endpoints(banner.substr(line_end + 1, banner.find('\n', line_end + 1) - line_end - 1));

  // The roots point this process at the tree, so the postings land in the database that the child
  // opens later.
  override_roots_for_tests(tree.app_dir(), tree.data_dir());
  close_idle_database_connections();
  setup_database();
  std::vector<Job> jobs;
  // The postings differ in id and URL alone, so they form one group: one AI call, with the result
  // copied to the other two.
  for (const char* id : {"1", "2", "3"}) {
    Job job;
    job.source = "greenhouse";
    job.source_job_id = id;
    job.title = "Platform Engineer";
    job.company = "Acme";
    job.company_id = "0b5e3a52-7c1d-4f0e-9a4b-2d9c8e1f6a70";
    job.url = std::string("https://jobs.example.com/") + id;
    job.description = "<p>Zürich office</p>";
    jobs.push_back(save_job(job).job);
  }
  try {
    save_api_key("openai", KEY);
  } catch (const std::exception& error) {
    // GTEST_SKIP returns from the test, so the connections and roots must be put back before it.
    close_idle_database_connections();
    reset_sandbox_roots();
    GTEST_SKIP() << "no credential store in this session: " << error.what();
  }
  close_idle_database_connections();

  Process::Options options;
  options.args = {"--run-module", "evaluate_pending"};
  options.env = {{"APP_SCAN_STOP_FILE", (tree.data_dir() / "config" / ".scan_stop_1").string()},
                 {"APP_RUN_AI_PROVIDER", "openai"},
                 {"APP_RUN_AI_CONFIGURED", "1"}};
  options.working_dir = tree.app_dir();
  const RunResult result = run_process(tree.server(), options, std::chrono::seconds(60));

  // The key goes before the first assertion: a failing ASSERT returns early and would leave it in
  // the store.
  remove_api_key("openai");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // The total counts groups, so three postings give 0 of 1 and then 1 of 1.
  EXPECT_EQ(result.out, "__APP_PROGRESS__ ai 0 1\n__APP_PROGRESS__ ai 1 1\n");
  for (const Job& job : jobs) {
    const auto evaluation = with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, *job.id); });
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(evaluation->score, 83);
    EXPECT_EQ(evaluation->ai_recommendation, "REVIEW");
    EXPECT_EQ(evaluation->ai_fit_reasons, "[\"Größere Plattform\"]");
  }
  close_idle_database_connections();
  reset_sandbox_roots();

  const auto log = http_get(port, "/_fake/requests");
  ASSERT_EQ(log.status, 200);
  const auto requests = nlohmann::json::parse(log.body);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["purpose"], "job_evaluation");
  const nlohmann::json& body = requests[0]["body"];
  // The server logs a body that parsed as JSON in parsed form and otherwise as raw text, so both
  // forms are read.
  const std::string prompt = body.is_string() ? nlohmann::json::parse(body.get<std::string>())["input"] : body["input"];
  EXPECT_NE(prompt.find("\nSalary: None - None\nTravel: None\n"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("PREVIOUS EVALUATION SCORE\nNone\n"), std::string::npos);
  EXPECT_NE(prompt.find("<p>Zürich office</p>"), std::string::npos);
  const std::string evaluation_log = read_file(tree.data_dir() / "logs" / "evaluation.log");
  EXPECT_NE(evaluation_log.find("Duplicate results:    2"), std::string::npos);
}

}  // namespace
}  // namespace bw::test
