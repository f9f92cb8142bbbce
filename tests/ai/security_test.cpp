// A key's whole life (an old database's key moved, a key saved, used in this
// process and in a worker child, a failure logged, a model replaced, the key
// removed) leaves its text in no file of the data folder, no log and no
// backup, and reaches the child through the credential store only. A real
// search run's evaluation child does the same with the runner's environment.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ai_fixture.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "runner/job_search_runner.h"
#include "storage/persistence.h"
#include "support/process.h"

namespace bw::test {
namespace {

const std::string CYCLE_KEY = "sk-proj-SECRETcycle7f3a9c1d5e8b2a4c6d0e1f3a5b7c9d";
const std::string OLD_KEY = "sk-OLDcolumn9d8c7b6a5f4e3d2c1b0a";

std::vector<fs::path> files_holding(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find(needle) != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

std::vector<std::pair<std::string, std::string>> worker_environment(const fs::path& stop_file) {
  return {
      {"APP_SCAN_STOP_FILE", stop_file.string()}, {"APP_RUN_AI_PROVIDER", "openai"}, {"APP_RUN_AI_CONFIGURED", "1"}};
}

// The worker child: same data folder, same fake service, and only the
// worker environment to tell it which provider to use.
TEST(KeyCycleChild, UsesTheStoredKey) {
  const char* data_root = std::getenv("BW_TEST_DATA_ROOT");
  const char* endpoints = std::getenv("BW_TEST_ENDPOINTS");
  if (!data_root || !endpoints) GTEST_SKIP() << "runs only as the child of SaveUseRemoveLeavesNoTrace";
  override_roots_for_tests(source_app_dir(), data_root);
  http::override_process_rewrites_for_tests(http::EndpointRewrites(nlohmann::json::parse(endpoints)));
  EXPECT_TRUE(is_provider_configured("openai"));
  EXPECT_EQ(generate_json("Rate this job.", title_schema(), "job_title_suggestions")["job_titles"][0], "Child");
  get_logger(LogChannel::EVALUATION).info("Worker child finished its call.");
}

TEST(KeyCycle, SaveUseRemoveLeavesNoTrace) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) GTEST_SKIP() << "No session bus: run through the keyring wrapper of scripts/test.";
  if (std::getenv("BW_TEST_DATA_ROOT")) GTEST_SKIP();
  close_idle_database_connections();
  const fs::path data_root = reset_sandbox_roots();
  setup_database();
  override_credential_store_for_tests({});
  auto clock = std::make_shared<RecordingClock>();
  override_retry_clock_for_tests(clock);
  FakeAi ai;
  ai.install_rewrites();
  ai.expect_key("openai", CYCLE_KEY);

  // An earlier version's key in the database moves out of it.
  with_unit_of_work([&](UnitOfWork& uow) {
    SQLite::Statement update(uow.db(), "UPDATE ai_configuration SET api_key = ? WHERE provider = 'openai'");
    update.bind(1, OLD_KEY);
    update.exec();
  });
  EXPECT_TRUE(is_provider_configured("openai"));

  // Save, and use it here: a model replacement and a logged failure.
  save_api_key("openai", CYCLE_KEY);
  update_profile([](ordered_json& profile) { profile["ai"]["models"]["openai"] = "gpt-4-retired"; });
  ai.missing_model("gpt-4-retired");
  ai.answer("job_title_suggestions", {{"job_titles", {"Parent"}}});
  EXPECT_EQ(generate_json("Suggest titles.", title_schema(), "job_title_suggestions")["job_titles"][0], "Parent");
  ai.fault({{"kind", "status"}, {"status", 401}, {"message", "Incorrect API key provided: " + CYCLE_KEY}});
  try {
    generate_json("Suggest titles.", title_schema(), "job_title_suggestions");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& failure) {
    get_logger(LogChannel::APP).exception("Title suggestions failed", failure);  // as a caller logs it
  }

  // A worker child with the worker environment reads the key from the store.
  ai.answer("job_title_suggestions", {{"job_titles", {"Child"}}});
  Process::Options options;
  options.args = {"--gtest_filter=KeyCycleChild.UsesTheStoredKey"};
  for (const auto& [name, value] : worker_environment(data_root / "runtime" / "stop-request")) {
    options.env[name] = value;
  }
  options.env["BW_TEST_DATA_ROOT"] = data_root.string();
  options.env["BW_TEST_ENDPOINTS"] = ai.endpoints().dump();
  for (const auto& arg : options.args) EXPECT_EQ(arg.find(CYCLE_KEY), std::string::npos);
  for (const auto& [name, value] : options.env) EXPECT_EQ(value.find(CYCLE_KEY), std::string::npos) << name;
  const auto child = run_process(fs::read_symlink("/proc/self/exe"), options, std::chrono::seconds(30));
  EXPECT_EQ(child.status, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  const auto calls = ai.requests_to("openai", "/v1/responses");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().header("authorization"), "Bearer " + CYCLE_KEY);  // the child's call

  // Remove, then back up the database the way the maintenance page does.
  remove_api_key("openai");
  EXPECT_FALSE(is_provider_configured("openai"));
  close_idle_database_connections();
  ASSERT_TRUE(backup_database());
  close_idle_database_connections();

  ASSERT_TRUE(fs::exists(paths().LOG_DIR));
  for (const std::string& key : {CYCLE_KEY, OLD_KEY}) {
    EXPECT_EQ(files_holding(data_root, key), std::vector<fs::path>{}) << key;
    EXPECT_EQ(files_holding(sandbox_data_root(), key), std::vector<fs::path>{}) << key;
  }
  // The logs were written, so the search above had something to read.
  EXPECT_FALSE(files_holding(sandbox_data_root(), "Title suggestions failed").empty());
  EXPECT_FALSE(files_holding(paths().LOG_DIR, "Worker child finished its call.").empty());

  FakeAi::remove_rewrites();
  override_retry_clock_for_tests({});
}

// The runner of a search, in this process, starts the real server's
// evaluation worker through a wrapper that records each child's arguments
// and environment; the scanners are left out (they need no key).
TEST(KeyCycle, SearchRunChildUsesTheStoredKeyAndLeavesNoTrace) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) GTEST_SKIP() << "No session bus: run through the keyring wrapper of scripts/test.";
  if (std::getenv("BW_TEST_DATA_ROOT")) GTEST_SKIP();
  AppTree tree;
  TempDir scratch;
  FakeAi ai;
  ai.expect_key("openai", CYCLE_KEY);
  ai.answer("job_evaluation", {{"score", 81},
                               {"role_alignment", {{"evidence", "partial"}, {"explanation", "Close."}}},
                               {"requirements", ordered_json::array()},
                               {"fit_reasons", ordered_json::array({"Platform work"})},
                               {"concerns", ordered_json::array()},
                               {"unknowns", ordered_json::array()}});
  tree.write_endpoints(ai.endpoints().dump());
  const fs::path wrapper = scratch / "worker.sh";
  write_file(wrapper, "#!/bin/sh\n{ printf '%s\\n' \"$@\"; env; } > '" + scratch.path().string() +
                          "/'\"$2\".record\n"
                          "case \"$2\" in evaluate_pending|learn_preferences) exec '" +
                          tree.server().string() + "' \"$@\";; esac\nexit 0\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);

  close_idle_database_connections();
  override_roots_for_tests(tree.app_dir(), tree.data_dir());
  override_credential_store_for_tests({});
  setup_database();
  Job job;
  job.source = "greenhouse";
  job.source_job_id = "1";
  job.title = "Platform Engineer";
  job.company = "Acme";
  job.company_id = "0b5e3a52-7c1d-4f0e-9a4b-2d9c8e1f6a70";
  job.url = "https://jobs.example.com/1";
  job.description = "<p>Build the platform.</p>";
  const Job stored = save_job(job).job;
  try {
    save_api_key("openai", CYCLE_KEY);
  } catch (const std::exception& error) {
    close_idle_database_connections();
    reset_sandbox_roots();
    GTEST_SKIP() << "no credential store in this session: " << error.what();
  }

  ordered_json status;
  {
    RunnerSettings settings;
    settings.worker_program = wrapper;
    settings.network_check_urls = std::vector<std::string>{};
    settings.grace_period = std::chrono::milliseconds(500);
    JobSearchRunner runner(settings);
    ASSERT_TRUE(runner.start());
    ASSERT_TRUE(wait_for([&] { return !runner.is_running(); }, std::chrono::seconds(60)));
    status = runner.get_status();
  }
  EXPECT_EQ(status["status"], "complete") << status.dump();
  EXPECT_EQ(status.dump().find(CYCLE_KEY), std::string::npos);
  const auto evaluation = with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, *stored.id); });
  ASSERT_TRUE(evaluation);
  EXPECT_EQ(evaluation->score, 81);  // the child's call went through with the stored key
  const auto calls = ai.requests_to("openai", "/v1/responses");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].header("authorization"), "Bearer " + CYCLE_KEY);

  // What each child was given: its arguments and whole environment.
  const std::string record = read_file(scratch / "evaluate_pending.record");
  EXPECT_EQ(record.rfind("--run-module\nevaluate_pending\n", 0), 0u) << record;
  EXPECT_NE(record.find("\nAPP_RUN_AI_PROVIDER=openai\n"), std::string::npos);
  EXPECT_NE(record.find("\nAPP_RUN_AI_CONFIGURED=1\n"), std::string::npos);
  std::size_t records = 0;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    if (entry.path().extension() != ".record") continue;
    ++records;
    EXPECT_EQ(read_file(entry.path()).find(CYCLE_KEY), std::string::npos) << entry.path();
  }
  EXPECT_GE(records, 3u);  // a scanner, the evaluation and the learning worker

  remove_api_key("openai");
  close_idle_database_connections();
  EXPECT_EQ(files_holding(tree.data_dir(), CYCLE_KEY), std::vector<fs::path>{});
  EXPECT_EQ(files_holding(tree.app_dir(), CYCLE_KEY), std::vector<fs::path>{});
  EXPECT_FALSE(files_holding(tree.data_dir() / "logs", "EVALUATION COMPLETE").empty());
  override_credential_store_for_tests({});
  reset_sandbox_roots();
}

}  // namespace
}  // namespace bw::test
