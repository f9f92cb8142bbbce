// A simulated first run, timed end to end:
//   first_run_bench [--ai-delay-ms 5000] [--board-delay-ms 150] [--groups 300]
// Every company of the shipped catalog gets a board of its own provider on the
// fake board server, each answer after the board delay; the postings give
// `groups` jobs that pass the filters, each its own role, plus two a title
// refuses. The eleven scanner workers run at once as the search runs them
// (real processes of the built server); the scan runs at 1 board in flight and
// again at the default 4, each on a fresh database. The evaluation then runs
// as the worker runs it, at the profile's defaults, against the fake AI
// answering every evaluation after the AI delay. Prints the three times.
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ai/ai_provider.h"
#include "ai/credential_store.h"
#include "ai/evaluation_worker.h"
#include "ats/registry.h"
#include "fake_ai/fake_ai.h"
#include "fake_boards/fake_boards.h"
#include "foundation/paths.h"
#include "scan_support/boards.h"
#include "storage/database.h"
#include "support/sandbox.h"

namespace {

using namespace bw;
using namespace bw::test;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int option(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::stoi(argv[i + 1]);
  }
  return fallback;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// All eleven scanner workers at once, as the runner starts them; the wall
// time until the last one ended.
double scan_all(const AppTree& tree, const std::vector<std::string>& providers) {
  std::ostringstream command;
  command << "cd " << quoted(tree.app_dir()) << " && (";
  for (const auto& provider : providers) {
    command << "APP_SCAN_STOP_FILE=" << quoted(tree.root() / "no-stop") << " " << quoted(tree.server())
            << " --run-module ats." << provider << ".scanner >/dev/null 2>&1 & ";
  }
  command << "wait)";
  // The server sets the database up before any search starts.
  setup_database();
  close_idle_database_connections();
  const auto start = Clock::now();
  if (std::system(command.str().c_str()) != 0) std::cerr << "A scanner worker failed.\n";
  return seconds_since(start);
}

// Each provider's own elapsed line of the scan just ended, then the logs go.
void print_provider_times(const AppTree& tree) {
  const auto logs = tree.data_dir() / "logs";
  if (!std::filesystem::exists(logs)) return;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    if (!entry.path().filename().string().starts_with("search.")) continue;
    std::istringstream text(read_file(entry.path()));
    for (std::string line; std::getline(text, line);) {
      const auto at = line.find("[PERF] ");
      if (at != std::string::npos) std::cout << "  " << line.substr(at + 7) << "\n";
      const auto elapsed = line.find("elapsed_seconds:");
      if (elapsed != std::string::npos) std::cout << "  Teamtailor: " << line.substr(elapsed) << "\n";
    }
    std::filesystem::remove(entry.path());
  }
}

void set_parallel_boards(const AppTree& tree, int parallel) {
  auto profile = scan_profile();
  profile["scan"]["max_parallel_boards"] = parallel;
  tree.write_file("Data/config/profile.json", profile.dump(2) + "\n");
}

void remove_database(const AppTree& tree) {
  close_idle_database_connections();
  for (const auto& entry : std::filesystem::directory_iterator(tree.data_dir() / "data")) {
    if (entry.path().filename().string().starts_with("jobs")) std::filesystem::remove(entry.path());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int ai_delay = option(argc, argv, "--ai-delay-ms", 5000);
  const int board_delay = option(argc, argv, "--board-delay-ms", 150);
  const int groups = option(argc, argv, "--groups", 300);

  AppTree tree;
  FakeBoards boards;
  boards.set_reply_delay(std::chrono::milliseconds(board_delay));
  FakeAi ai;
  ai.fault({{"kind", "slow"}, {"purpose", "job_evaluation"}, {"times", -1}, {"delay_ms", ai_delay}});
  nlohmann::json endpoints = boards.endpoints();
  endpoints.update(ai.endpoints());
  tree.write_endpoints(endpoints.dump());
  override_roots_for_tests(tree.app_dir(), tree.data_dir());

  // The shipped catalog, each company on a fake board of its own provider.
  const auto shipped = nlohmann::ordered_json::parse(read_file(tree.app_dir() / "config" / "companies.default.json"));
  const auto& list = shipped.is_array() ? shipped : shipped.at("companies");
  std::vector<std::size_t> passing_capable;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Teamtailor postings carry no arrangement, so a remote seeker holds them all.
    if (list[i].value("board_type", "") != "teamtailor") passing_capable.push_back(i);
  }
  std::vector<int> matching(list.size(), 0);
  for (int g = 0; g < groups && !passing_capable.empty(); ++g) ++matching[passing_capable[g % passing_capable.size()]];
  std::vector<nlohmann::ordered_json> companies;
  std::map<std::string, int> per_provider;
  int n = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string provider = list[i].value("board_type", "");
    const std::string board = "firstrun" + std::to_string(i);
    std::vector<Posting> postings;
    for (int m = 0; m < matching[i]; ++m) {
      ++n;
      postings.emplace_back(posting_id(provider, n), "Software Engineer, Team " + std::to_string(n));
      postings.back().remote = provider != "teamtailor";
    }
    for (int m = 0; m < 2; ++m) {
      ++n;
      postings.emplace_back(posting_id(provider, n), "Head Chef " + std::to_string(n));
    }
    const std::string url = serve_board(boards, provider, board, postings);
    companies.push_back(company_record(list[i].value("id", company_uuid(static_cast<int>(i) + 1)),
                                       list[i].value("name", board), provider, url));
    ++per_provider[provider];
  }
  write_catalog(tree.data_dir(), companies);
  std::vector<std::string> providers;
  for (const auto& [provider, count] : per_provider) providers.push_back(provider);

  std::cout << "companies " << companies.size() << " on " << providers.size() << " providers, board delay "
            << board_delay << " ms, AI delay " << ai_delay << " ms, passing postings " << groups << "\n";

  set_parallel_boards(tree, 1);
  const double scan_one = scan_all(tree, providers);
  std::cout << std::fixed << std::setprecision(1) << "scanning at max_parallel_boards 1: " << scan_one << " s\n"
            << std::flush;
  print_provider_times(tree);
  remove_database(tree);

  tree.write_file("Data/config/profile.json", scan_profile().dump(2) + "\n");  // the default, 4
  const double scan_four = scan_all(tree, providers);
  std::cout << "scanning at max_parallel_boards 4: " << scan_four << " s\n" << std::flush;
  print_provider_times(tree);

  override_credential_store_for_tests(std::make_shared<InMemoryCredentialStore>());
  ai.install_rewrites();
  save_api_key("openai", "sk-firstrun-0123456789abcdef");
  std::ostringstream worker_output;
  const auto evaluation_start = Clock::now();
  EvaluationRunCounts counts;
  try {
    counts = run_evaluation_worker(worker_output);
  } catch (const std::exception& failure) {
    std::cerr << "Evaluation failed: " << failure.what() << "\n";
  }
  const double evaluation = seconds_since(evaluation_start);
  std::cout << "evaluation: " << evaluation << " s (" << counts.groups << " role groups, " << counts.ai_calls
            << " AI calls, " << counts.max_in_flight << " in flight)\n";
  std::cout << "total at the defaults: " << scan_four + evaluation << " s\n";
  return 0;
}
