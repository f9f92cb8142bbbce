// Boards of generated postings served by the fake board server, in the shape
// each provider's API gives them, and a catalog and profile to scan them with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_boards/fake_boards.h"

namespace bw::test {

inline constexpr const char* PROVIDER_KEYS[] = {"ashby",    "bamboohr",        "greenhouse", "lever",
                                                "polymer",  "rippling",        "workable",   "teamtailor",
                                                "personio", "smartrecruiters", "workday"};

struct Posting {
  explicit Posting(std::string id_text, std::string title_text = "Senior Software Engineer")
      : id(std::move(id_text)), title(std::move(title_text)) {}
  std::string id;  // numeric text for providers with numeric ids
  std::string title;
  bool remote = true;  // remote in the United States; otherwise on site in Berlin
  std::string description = "<p>Build the platform.</p>";
  std::optional<std::string> url;  // the posting's address; default: one on the provider's host
};

// The board URL a company of this provider has in the catalog.
std::string board_url(std::string_view provider, const std::string& board);

// The list element and the detail the provider gives for a posting.
nlohmann::json list_element(std::string_view provider, const std::string& board, const Posting& posting);
nlohmann::json detail_body(std::string_view provider, const std::string& board, const Posting& posting);

// Serves the board's list (and details) of the postings; returns the board URL.
std::string serve_board(FakeBoards& server, std::string_view provider, const std::string& board,
                        const std::vector<Posting>& postings);
// Serves a list of raw elements (details of the given postings as usual).
void serve_list(FakeBoards& server, std::string_view provider, const std::string& board,
                const std::vector<nlohmann::json>& elements);
// The server path of the board's list request.
std::string list_path(std::string_view provider, const std::string& board);
// Detail requests the server saw for this board (Workable: detailed lists).
std::size_t detail_requests(const FakeBoards& server, std::string_view provider, const std::string& board);

// A posting identifier of the provider's kind made from a number.
std::string posting_id(std::string_view provider, int n);
// The identifier the scanner records a posting's listing under (Ashby: its job URL).
std::string listing_id_of(std::string_view provider, const std::string& board, const Posting& posting);

// A canonical company UUID made from a number.
std::string company_uuid(int n);

nlohmann::ordered_json company_record(const std::string& id, const std::string& name, std::string_view provider,
                                      const std::string& url, bool excluded = false);

// Writes companies.json into a user-data root.
void write_catalog(const std::filesystem::path& data_root, const std::vector<nlohmann::ordered_json>& companies);
nlohmann::json read_catalog(const std::filesystem::path& data_root);

// The shipped default profile with target role "Software Engineer", remote,
// United States.
nlohmann::ordered_json scan_profile();
void write_profile(const std::filesystem::path& data_root);

}  // namespace bw::test
