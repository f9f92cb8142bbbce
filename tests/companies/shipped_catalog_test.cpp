// The catalog that ships with the program: every record must load, validate
// and be scannable as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "ats/ashby/client.h"
#include "ats/bamboohr/client.h"
#include "ats/board_urls.h"
#include "ats/greenhouse/client.h"
#include "ats/lever/client.h"
#include "ats/polymer/client.h"
#include "ats/registry.h"
#include "ats/rippling/client.h"
#include "ats/teamtailor/client.h"
#include "ats/workable/client.h"
#include "companies/catalog.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "support/sandbox.h"

namespace bw {
namespace {

// The board root form each provider's URL parser accepts.
const std::map<std::string, std::regex>& board_forms() {
  // Kept in a static because compiling the patterns is costly and the function is called for every
  // record. The keys are board_type values. Each pattern is anchored at both ends, so a query
  // string or a deeper path fails, and some demand a fixed ending, such as /careers for bamboohr
  // or /jobs for rippling.
  static const std::map<std::string, std::regex> forms{
      {"ashby", std::regex(R"(^https://jobs\.ashbyhq\.com/[A-Za-z0-9._-]+$)")},
      {"bamboohr", std::regex(R"(^https://[a-z0-9-]+\.bamboohr\.com/careers$)")},
      {"greenhouse", std::regex(R"(^https://(boards|job-boards)\.greenhouse\.io/[A-Za-z0-9_-]+$)")},
      {"lever", std::regex(R"(^https://jobs(\.eu)?\.lever\.co/[A-Za-z0-9._-]+$)")},
      {"polymer", std::regex(R"(^https://jobs\.polymer\.co/[A-Za-z0-9._-]+$)")},
      {"rippling", std::regex(R"(^https://ats\.rippling\.com/[A-Za-z0-9._-]+/jobs$)")},
      {"workable", std::regex(R"(^https://apply\.workable\.com/[A-Za-z0-9._-]+/?$)")},
      {"teamtailor", std::regex(R"(^https://[a-z0-9-]+\.teamtailor\.com/jobs$)")},
      {"personio", std::regex(R"(^https://[a-z0-9-]+\.jobs\.personio\.(de|com|nl)$)")},
      {"smartrecruiters", std::regex(R"(^https://jobs\.smartrecruiters\.com/[A-Za-z0-9._-]+$)")},
      {"workday",
       std::regex(
           R"(^https://([a-z0-9-]+\.wd[0-9]+\.myworkdayjobs\.com/|wd[0-9]+\.myworkdaysite\.com/recruiting/[a-z0-9-]+/)[A-Za-z0-9_.~%-]+$)")},
  };
  return forms;
}

// Whether the provider's own URL parser takes the board address.
bool provider_parser_accepts(const std::string& board_type, const std::string& url) {
  if (board_type == "ashby") return ats::ashby::parse_ashby_url(url).has_value();
  if (board_type == "bamboohr") return ats::bamboohr::parse_bamboohr_url(url).has_value();
  if (board_type == "greenhouse") return ats::greenhouse::greenhouse_token(url).has_value();
  if (board_type == "lever") return ats::lever::parse_lever_url(url).has_value();
  if (board_type == "polymer") return ats::polymer::parse_polymer_url(url).has_value();
  if (board_type == "rippling") return ats::rippling::parse_rippling_url(url).has_value();
  if (board_type == "teamtailor") return ats::teamtailor::parse_teamtailor_url(url).has_value();
  if (board_type == "workable") return ats::workable::parse_workable_url(url).has_value();
  // These providers share one rule: an address is accepted if writing it back gives the very same
  // text. A pasted form that would be rewritten first is therefore not good enough for the shipped
  // catalog.
  if (ats::has_written_back_form(board_type)) return ats::written_back_board_url(board_type, url) == url;
  // A board type without a branch above counts as refused, so a newly supported provider fails the
  // catalog test until it is added here.
  return false;
}

// Checks each record alone and against those before it, using the same cleaning, validation and
// normalizing functions as the catalog. SCOPED_TRACE puts the company name into every failure.
TEST(ShippedCatalog, EveryRecordValidatesAndIsUnique) {
  test::reset_sandbox_roots();
  clear_company_cache();
  const std::string text = test::read_file(paths().COMPANIES_DEFAULT_FILE);
  const ordered_json shipped = ordered_json::parse(text);
  ASSERT_TRUE(shipped.is_array());
  EXPECT_GE(shipped.size(), 120u);
  // Parsing and dumping again must reproduce the file byte for byte, which pins indentation, key
  // order and the end of the file. It needs ordered_json, since plain json would sort the keys.
  EXPECT_EQ(dump_document(shipped), text) << "written as the catalog writes its own file";

  // Lower-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  // Names and boards go in as normalized keys, so two entries that differ only in spelling are
  // still caught as duplicates. insert() reports false in second when the key is already there.
  std::set<std::string> ids, names, boards;
  std::map<std::string, int> per_provider;
  std::string previous_name;
  for (const auto& record : shipped) {
    const std::string name = record.value("name", "");
    SCOPED_TRACE(name);
    const CompanyRecord cleaned = _clean_company(record);
    EXPECT_NO_THROW(_validate_company_taxonomy(cleaned));
    EXPECT_EQ(cleaned, record) << "already in cleaned form, the eight fields in order";
    EXPECT_TRUE(std::regex_match(record.value("id", ""), v4));
    EXPECT_EQ(record["excluded"], false);
    EXPECT_TRUE(ids.insert(record["id"]).second) << "duplicate id";
    EXPECT_TRUE(names.insert(_normalize_name(name)).second) << "duplicate name key";
    EXPECT_TRUE(boards.insert(_normalize_board_url(record.value("board_url", ""))).second) << "duplicate board";
    const std::string type = record.value("board_type", "");
    // Has to stop the test for an unknown type, because at() on the next line would throw.
    ASSERT_TRUE(board_forms().contains(type));
    EXPECT_TRUE(std::regex_match(record.value("board_url", ""), board_forms().at(type))) << record["board_url"];
    EXPECT_TRUE(provider_parser_accepts(type, record.value("board_url", ""))) << record["board_url"];
    ++per_provider[type];
    // Each name is compared with the one before it, ignoring case. The empty starting value sorts
    // before any name, so the first record passes.
    EXPECT_LE(casefold(previous_name), casefold(name)) << "sorted by name";
    previous_name = name;
  }
  // Boards of the smaller providers were only kept where they are known; each
  // provider still has enough to be worth switching on. The later providers
  // ship only entries their ledger vouches for, however few.
  for (const auto& source : SOURCE_REGISTRY) {
    if (ats::has_written_back_form(source.key)) continue;
    // Indexing the map creates a zero for a provider that has no record at all, so a registered
    // source missing from the catalog fails here as well.
    EXPECT_GE(per_provider[std::string(source.key)], 6) << source.key;
  }
}

// Every shipped company on a provider whose boards could not be checked live
// is vouched for by the ledger: two independent sources naming that board.
TEST(ShippedCatalog, LaterProvidersMatchTheLedger) {
  test::reset_sandbox_roots();
  const ordered_json shipped = ordered_json::parse(test::read_file(paths().COMPANIES_DEFAULT_FILE));
  // Read from the source tree through a path fixed at build time, not from the sandbox.
  const json ledger =
      json::parse(test::read_file(std::filesystem::path(BW_SOURCE_DIR) / "docs" / "catalog-ledger.json"));
  ASSERT_TRUE(ledger.contains("entries") && ledger["entries"].is_array());
  std::map<std::string, json> by_url;
  for (const auto& entry : ledger["entries"]) {
    SCOPED_TRACE(entry.dump());
    const std::string url = entry.value("url", "");
    EXPECT_FALSE(entry.value("company", "").empty());
    // value() returns a temporary; binding it to a const reference keeps it alive until the end of
    // the loop body.
    const json& sources = entry.value("sources", json::array());
    ASSERT_TRUE(sources.is_array());
    EXPECT_EQ(sources.size(), 2u);
    // A set, so two sources with the same "where" collapse into one and fail the size check below.
    std::set<std::string> places;
    for (const auto& source : sources) {
      EXPECT_FALSE(source.value("captured", "").empty());
      places.insert(source.value("where", ""));
    }
    EXPECT_EQ(places.size(), 2u) << "two copies of one list are one source";
    const std::string status = entry.value("status", "");
    EXPECT_TRUE(status == "not checked live" || status.starts_with("checked live (")) << status;
    EXPECT_TRUE(by_url.emplace(url, entry).second) << "listed twice";
  }
  for (const auto& record : shipped) {
    const std::string type = record.value("board_type", "");
    if (!ats::has_written_back_form(type)) continue;
    const std::string url = record.value("board_url", "");
    SCOPED_TRACE(url);
    EXPECT_EQ(ats::written_back_board_url(type, url), url) << "stored in its written-back form";
    ASSERT_TRUE(by_url.contains(url)) << "missing from the ledger";
    // The names must be equal to the letter, so renaming a shipped company means changing its
    // ledger entry too.
    EXPECT_EQ(by_url[url].value("company", ""), record.value("name", ""));
  }
}

// In a fresh sandbox the first call finds no catalog and copies the shipped one; the second finds
// it in place and reports false. Reconciling straight afterwards must leave the file equal to the
// shipped one.
TEST(ShippedCatalog, RestoredCatalogLoadsWhole) {
  test::reset_sandbox_roots();
  clear_company_cache();
  EXPECT_TRUE(restore_companies_if_missing());
  EXPECT_FALSE(restore_companies_if_missing());
  const auto loaded = load_companies();
  EXPECT_EQ(loaded->size(), ordered_json::parse(test::read_file(paths().COMPANIES_DEFAULT_FILE)).size());
  reconcile_default_companies();  // byte-identical: nothing to do
  EXPECT_EQ(test::read_file(paths().COMPANIES_FILE), test::read_file(paths().COMPANIES_DEFAULT_FILE));
}

}  // namespace
}  // namespace bw
