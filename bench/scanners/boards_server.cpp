// Serves generated job boards on the fake board server for whole-program
// measurements of the scanner workers, and prepares a tree for them:
//   scanner_bench_server <tree> <boards> <postings> <provider>...
// writes <tree>/App/config/endpoints.json, <tree>/Data/data/companies.json and
// <tree>/Data/config/profile.json, prints "READY", and serves until stdin closes.
#include <iostream>
#include <string>
#include <vector>

#include "fake_boards/fake_boards.h"
#include "scan_support/boards.h"
#include "support/sandbox.h"

int main(int argc, char** argv) {
  using namespace bw::test;
  if (argc < 5) {
    std::cerr << "usage: scanner_bench_server <tree> <boards> <postings> <provider>...\n";
    return 2;
  }
  const std::filesystem::path tree = argv[1];
  const int boards = std::stoi(argv[2]);
  const int postings = std::stoi(argv[3]);
  FakeBoards server;
  std::vector<nlohmann::ordered_json> companies;
  int company = 0;
  for (int a = 4; a < argc; ++a) {
    const std::string provider = argv[a];
    for (int b = 0; b < boards; ++b) {
      const std::string board = "bench" + std::to_string(b);
      std::vector<Posting> list;
      for (int p = 0; p < postings; ++p) {
        const int n = b * postings + p + 1;
        std::string id = std::to_string(100000 + n);
        if (provider == "workable") id = "W" + id;
        if (provider == "ashby" || provider == "lever" || provider == "rippling") id = "bench-" + id;
        Posting posting(id);
        posting.remote = p % 3 != 2;
        posting.description =
            "<p>We build the platform.</p><ul><li>Own services</li><li>Pay $150,000 - $180,000</li></ul>";
        list.push_back(posting);
      }
      const std::string url = serve_board(server, provider, board, list);
      companies.push_back(
          company_record(company_uuid(++company), "Bench " + provider + " " + std::to_string(b), provider, url));
    }
  }
  write_file(tree / "App" / "config" / "endpoints.json", server.endpoints().dump());
  write_catalog(tree / "Data", companies);
  write_profile(tree / "Data");
  std::cout << "READY " << server.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
