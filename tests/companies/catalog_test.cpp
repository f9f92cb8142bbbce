// The company catalog: loading, identity keys, changes and the shipped merge.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ats/registry.h"
#include "companies/catalog.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "support/sandbox.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Exercises the company catalog through its functions, from pure key and cleaning helpers up to
// add, update, restore and reconcile. The plain tests need no files; the fixture tests write
// companies.json into a sandbox, call one operation, and then compare the returned record, the
// file on disk, the number of backups and the text added to the app log. Refusal tests also check
// that the file keeps its exact bytes. Path roots, the company cache and the log are process-wide,
// so the fixture resets the first two and notes the log size before each test.
const char* ACME_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Both ids are already lower-case and hyphenated, the form the normalizer returns, so they serve
// as expected values as well as input.
const char* BETA_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

ordered_json company(const std::string& id, const std::string& name, const std::string& board_url,
                     const std::string& board_type = "greenhouse") {
  ordered_json c = ordered_json::object();
  c["id"] = id;
  c["name"] = name;
  c["excluded"] = false;
  c["website"] = "https://" + name.substr(0, 4) + ".example";
  c["industry_category"] = "Software & Technology";
  c["type"] = "Private";
  c["board_type"] = board_type;
  c["board_url"] = board_url;
  return c;
}

// Turns the outcome of a call into text that one EXPECT_EQ can check. Another exception type gets
// the "unexpected: " prefix, so it cannot match even when its message is the same, and a call that
// returns normally yields "no failure".
std::string expect_user_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const UserError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected: ") + e.what();
  }
  return "no failure";
}

std::size_t backup_count() {
  std::error_code ec;
  // Iterating over a missing directory would throw, and the directory may not exist before the
  // first backup, so that case counts as zero.
  if (!fs::exists(paths().COMPANY_BACKUP_DIR, ec)) return 0;
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(paths().COMPANY_BACKUP_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("companies_") && name.ends_with(".json")) ++n;
  }
  return n;
}

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { sandbox(); }
  // The order matters: the roots move first, so the paths and the log file looked up afterwards
  // belong to this test. The cache is cleared because a list loaded by an earlier test could
  // otherwise be served for the new sandbox.
  void sandbox(const fs::path& app_root = {}) {
    test::reset_sandbox_roots(app_root);
    clear_company_cache();
    const fs::path log = get_logger(LogChannel::APP).file();
    std::error_code ec;
    // The log may already hold lines from earlier tests. Remembering its size lets new_log()
    // return only what came later.
    log_start_ = fs::exists(log, ec) ? fs::file_size(log) : 0;
  }
  void write_catalog(const ordered_json& list) { write_file(paths().COMPANIES_FILE, dump_document(list)); }
  // The two records differ in name key and in board, and the conflict tests build on that: "ACME,
  // Inc." has the key "acme", and Beta owns the Lever board /beta.
  void write_two() {
    write_catalog(ordered_json::array({company(ACME_ID, "ACME, Inc.", "https://job-boards.greenhouse.io/acme"),
                                       company(BETA_ID, "Beta", "https://jobs.lever.co/beta", "lever")}));
  }
  // Returns everything logged since sandbox() ran, not since the previous call. A test that checks
  // several steps must therefore look for a different message at each one. The log must not shrink
  // during a test, because substr throws when the offset lies past the end.
  std::string new_log() const {
    const fs::path file = get_logger(LogChannel::APP).file();
    return fs::exists(file) ? read_file(file).substr(log_start_) : std::string();
  }
  std::uintmax_t log_start_ = 0;
};

// ---- Identity keys ----------------------------------------------------------

TEST(CompanyIdentity, UuidForms) {
  // Case, outer blanks, braces, hyphens and a lower-case urn:uuid: prefix are all forgiven. Braces
  // need not balance: two opening ones and a single closing one still leave the 32 hex digits that
  // count.
  const std::vector<std::pair<std::string, std::string>> valid{
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", ACME_ID},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", ACME_ID},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", ACME_ID},
      {"  0f8fad5bd9cb469fa16570867728950e  ", ACME_ID},
      {"0f8f-ad5b-d9cb469fa16570867728950e", ACME_ID},  // hyphens anywhere are dropped
      {"{{0f8fad5bd9cb469fa16570867728950e}", ACME_ID},
  };
  for (const auto& [input, expected] : valid) EXPECT_EQ(_normalize_company_id(input), expected) << input;

  // Blank text is reported as missing, anything else unusable as invalid with the input quoted as
  // typed. The samples have 31 digits, a "g" that is not hexadecimal, and an upper-case URN
  // prefix, which is not stripped although upper-case digits are accepted.
  const std::vector<std::pair<std::string, std::string>> invalid{
      {"", "Company is missing its stable UUID."},
      {"   ", "Company is missing its stable UUID."},
      {"0f8fad5b-d9cb-469f-a165-70867728950",
       "Company has an invalid stable UUID: '0f8fad5b-d9cb-469f-a165-70867728950'"},
      {"0f8fad5b-d9cb-469f-a165-70867728950g",
       "Company has an invalid stable UUID: '0f8fad5b-d9cb-469f-a165-70867728950g'"},
      {"URN:UUID:0f8fad5bd9cb469fa16570867728950e",
       "Company has an invalid stable UUID: 'URN:UUID:0f8fad5bd9cb469fa16570867728950e'"},
      {"acme", "Company has an invalid stable UUID: 'acme'"},
  };
  for (const auto& [input, message] : invalid) {
    EXPECT_EQ(expect_user_error([&] { _normalize_company_id(input); }), message) << input;
  }
  // The JSON overload treats null like blank text, while the number 42 is first turned into text
  // and then refused as '42'.
  EXPECT_EQ(expect_user_error([] { _normalize_company_id_value(ordered_json()); }),
            "Company is missing its stable UUID.");
  EXPECT_EQ(expect_user_error([] { _normalize_company_id_value(ordered_json(42)); }),
            "Company has an invalid stable UUID: '42'");
}

TEST(CompanyIdentity, NewUuidsAreRandomVersion4) {
  // The third group must start with 4, the UUID version, and the fourth with 8, 9, a or b, the
  // bits that mark the standard variant.
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_company_uuid();
    EXPECT_TRUE(std::regex_match(id, v4)) << id;
    // A new id must already be in normalized form; otherwise a lookup that normalizes its argument
    // would miss the stored record.
    EXPECT_EQ(_normalize_company_id(id), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(CompanyIdentity, NameKeys) {
  // The key is case-folded, dots and commas become blanks, and legal-form words are then removed
  // from the end one after another: "ACME Co. Ltd" loses "ltd", then "co", leaving "acme". Nothing
  // protects the last word, so "Inc" ends up as an empty key. A hyphen does not split a word,
  // which is why "co-op" survives.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Acme, Inc.", "acme"},          {"ACME Co. Ltd", "acme"},
      {"Acme Corporation", "acme"},    {"  Acme\t\u00a0 Robotics  LLC ", "acme robotics"},
      {"The Company", "the"},          {"Inc", ""},
      {"Co-op Inc", "co-op"},          {"Incorporated Widgets", "incorporated widgets"},  // only trailing words drop
      {"Stra\u00dfe Ltd.", "strasse"}, {"J.P. Morgan", "j p morgan"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(_normalize_name(name), key) << name;
}

TEST(CompanyIdentity, BoardKeys) {
  // Scheme and host compare without case, and trailing slashes, the query and the fragment do not
  // count, so tracking parameters cannot make one board look like two.
  const std::vector<std::pair<std::string, std::string>> same{
      {"https://jobs.lever.co/acme", "HTTPS://JOBS.LEVER.CO/acme/"},
      {"https://jobs.lever.co/acme", "https://jobs.lever.co/acme///?lever-source=x#top"},
      {"https://boards.greenhouse.io/acme", "https://Boards.Greenhouse.io/acme?gh_src=1"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(_normalize_board_url(a), _normalize_board_url(b)) << a << " vs " << b;
  // The scheme and the full host remain part of the key: http differs from https, and the eu host
  // is a separate board.
  const std::vector<std::pair<std::string, std::string>> different{
      {"https://jobs.lever.co/acme", "https://jobs.lever.co/Acme"},  // path case matters
      {"https://jobs.lever.co/acme", "http://jobs.lever.co/acme"},
      {"https://jobs.lever.co/acme", "https://jobs.eu.lever.co/acme"},
  };
  for (const auto& [a, b] : different) EXPECT_NE(_normalize_board_url(a), _normalize_board_url(b)) << a;
  EXPECT_EQ(_normalize_board_url("HTTPS://Jobs.Lever.co/Acme/"), "https://jobs.lever.co/Acme");
  EXPECT_EQ(_normalize_board_url(""), "");
}

// ---- Loading ----------------------------------------------------------------

TEST_F(CatalogTest, MissingFileAndWrongShapes) {
  // The fresh sandbox has no companies.json yet, so this call meets the missing-file case.
  EXPECT_EQ(expect_user_error([] { load_companies(); }), "We couldn't find your company list. Please try again.");
  // The message names the JSON type in Python's terms, so an object is reported as dict and null
  // as NoneType.
  const std::vector<std::pair<std::string, std::string>> shapes{
      {"{}", "dict"}, {"\"x\"", "str"}, {"3", "int"}, {"1.5", "float"}, {"null", "NoneType"}, {"true", "bool"}};
  for (const auto& [text, type] : shapes) {
    write_file(paths().COMPANIES_FILE, text);
    try {
      load_companies();
      // Without this line a load that wrongly succeeded would pass unnoticed, since the only
      // comparison sits in the catch block.
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Expected companies.json to contain a JSON list, got " + type);
    }
  }
  // Text that is not JSON at all surfaces as the parser's own exception, not as a message for the
  // user.
  write_file(paths().COMPANIES_FILE, "[{");
  EXPECT_THROW(load_companies(), nlohmann::json::parse_error);
}

TEST_F(CatalogTest, InvalidRecordsAreSkippedWithWarningsAndDroppedOnSave) {
  // With neither a name nor an id, this record can only be identified in the log by its position.
  ordered_json nameless = company("", "", "https://jobs.lever.co/x");
  nameless.erase("id");
  ordered_json acme = company(ACME_ID, "Acme", "https://jobs.lever.co/acme");
  acme.erase("id");
  // The id is valid but written with braces and capitals, so this record must survive loading with
  // its id rewritten to BETA_ID.
  ordered_json upper = company("{7C9E6679-7425-40DE-944B-E07FC1F90AE7}", "Beta", "https://jobs.lever.co/beta");
  write_catalog(
      ordered_json::array({acme, 7, upper, nameless, company("nope", "Gamma", "https://jobs.lever.co/gamma")}));
  // One bad record does not fail the load. Of the five entries only index 2 remains; the others
  // are left out with one warning each.
  const auto loaded = load_companies();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0]["id"], BETA_ID);
  const std::string log = new_log();
  EXPECT_NE(log.find("Skipping company 'Acme': Company is missing its stable UUID."), std::string::npos) << log;
  // Indexes in the warnings count from zero in the file as written, including records already
  // skipped: the bare 7 is index 1 and the nameless record index 3.
  EXPECT_NE(log.find("Skipping invalid company record at index 1."), std::string::npos);
  EXPECT_NE(log.find("Skipping company record at index 3: Company is missing its stable UUID."), std::string::npos);
  EXPECT_NE(log.find("Skipping company 'Gamma': Company has an invalid stable UUID: 'nope'"), std::string::npos);

  // Saving writes exactly the list it is given, so records skipped while loading disappear from
  // the file at the next save.
  save_companies(*loaded);
  const ordered_json saved = ordered_json::parse(read_file(paths().COMPANIES_FILE));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["name"], "Beta");
  EXPECT_EQ(saved[0]["id"], BETA_ID);
}

TEST_F(CatalogTest, CachedListIsReusedUntilTheFileChanges) {
  write_two();
  const auto first = load_companies();
  // Comparing the pointers proves that the list was reused; equal contents would also result from
  // parsing the file again.
  EXPECT_EQ(load_companies().get(), first.get());
  // Another process replaces the file.
  ordered_json list = ordered_json::parse(read_file(paths().COMPANIES_FILE));
  // The longer name changes the size of the file as well as its contents.
  list[1]["name"] = "Beta Two";
  write_catalog(list);
  const auto second = load_companies();
  // A changed file yields a new list object instead of an edit to the shared one, so code still
  // reading the first list sees no change under its feet.
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ((*second)[1]["name"], "Beta Two");
  EXPECT_EQ((*first)[1]["name"], "Beta");  // earlier holders keep their list
}

TEST_F(CatalogTest, SaveRefusesANonList) {
  EXPECT_EQ(expect_user_error([] { save_companies(ordered_json::object()); }), "Companies must be a list.");
  // The check runs before anything is written, so a refused save does not even create the file.
  EXPECT_FALSE(fs::exists(paths().COMPANIES_FILE));
}

TEST_F(CatalogTest, ExclusionTest) {
  ordered_json list = ordered_json::array(
      {company(ACME_ID, "Acme", "https://jobs.lever.co/a"), company(BETA_ID, "Beta", "https://jobs.lever.co/b")});
  list[1]["excluded"] = true;
  // A record without the field counts as not excluded.
  list[0].erase("excluded");
  write_catalog(list);
  EXPECT_FALSE(is_company_excluded(ACME_ID));
  EXPECT_TRUE(is_company_excluded(std::string(" ") + BETA_ID + " "));
  // A blank id is answered with false, unlike an unknown one, which throws in the lookup without a
  // set.
  EXPECT_FALSE(is_company_excluded("  "));
  // With a set passed in, the set alone decides. It contradicts the file on purpose: Acme is
  // excluded only here and Beta only in the file. An id in neither is simply false, with no lookup
  // that could fail.
  const std::set<std::string> set{ACME_ID};
  EXPECT_TRUE(is_company_excluded(ACME_ID, set));
  EXPECT_FALSE(is_company_excluded(BETA_ID, set));
  EXPECT_FALSE(is_company_excluded("unknown", set));
  EXPECT_EQ(expect_user_error([] { is_company_excluded("unknown"); }), "Company UUID 'unknown' was not found.");
}

// ---- Cleaning and validation -------------------------------------------------

TEST(CompanyCleaning, BareHostsGetHttpsAndOtherTextStaysAsTyped) {
  // A scheme is added only when the trimmed text looks like a host with a dot inside it. The colon
  // in northwind.example:8443 introduces a port and does not block this, while javascript: and
  // mailto: text stays untouched, so it never becomes an https address that could pass validation.
  const std::pair<const char*, const char*> cases[] = {
      {"northwind.example", "https://northwind.example"},
      {"  www.northwind.example/careers?x=1 ", "https://www.northwind.example/careers?x=1"},
      {"northwind.example:8443/jobs", "https://northwind.example:8443/jobs"},
      {"https://northwind.example", "https://northwind.example"},
      {"http://northwind.example", "http://northwind.example"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"mailto:jobs@northwind.example", "mailto:jobs@northwind.example"},
      {"localhost", "localhost"},
      {"northwind", "northwind"},
      {".example", ".example"},
      {"north wind.example", "north wind.example"},
      {"", ""},
  };
  for (const auto& [typed, stored] : cases) EXPECT_EQ(with_web_scheme(typed), stored) << typed;
}

TEST(CompanyCleaning, CleansAndValidatesInOrder) {
  // The fields are set in a different order from the output and with an extra one, so the key
  // comparison below shows that cleaning rebuilds the record in COMPANY_FIELDS order and drops
  // unknown members.
  ordered_json raw = ordered_json::object();
  raw["board_url"] = " https://Jobs.Lever.co/acme?x=1&amp;y=2 ";
  raw["extra"] = "dropped";
  raw["name"] = "  Acme \n Robotics ";
  raw["website"] = "acme.example";
  raw["industry_category"] = "fin-tech";
  raw["type"] = "Inc.";
  raw["board_type"] = " LEVER ";
  const CompanyRecord c = _clean_company(raw);
  std::vector<std::string> keys;
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>(COMPANY_FIELDS.begin(), COMPANY_FIELDS.end())));
  EXPECT_EQ(c["name"], "Acme Robotics");
  // Cleaning does not add a scheme. A bare host becomes null here, and validation then reports it
  // as a missing website.
  EXPECT_TRUE(c["website"].is_null());
  // Known aliases map to a fixed category, so "fin-tech" is accepted; the misspelt "Fintek" below
  // matches none and is refused.
  EXPECT_EQ(c["industry_category"], "Financial Services");
  EXPECT_EQ(c["type"], "Private");
  EXPECT_EQ(c["board_type"], "lever");
  // The &amp; entity is decoded and the outer blanks go, but the host keeps its capitals. Folding
  // them is left to the comparison key.
  EXPECT_EQ(c["board_url"], "https://Jobs.Lever.co/acme?x=1&y=2");

  struct Case {
    const char* field;
    ordered_json value;
    const char* message;
  };
  const std::vector<Case> cases{
      {"website", "javascript:alert(1)", "Please enter a company website."},
      {"website", nullptr, "Please enter a company website."},
      {"industry_category", "Fintek", "Please select a valid industry."},
      {"industry_category", nullptr, "Please select a valid industry."},
      {"type", "privat", "Please select a valid company type."},
      {"board_type", "myats", "Please select a valid job board."},
      {"board_url", "ftp://jobs.lever.co/acme", "Please enter the job board URL."},
  };
  ordered_json good = company("", "Acme", "https://jobs.lever.co/acme", "lever");
  // The unspoiled record must pass first; otherwise the failures below would say nothing about the
  // field changed in each case.
  EXPECT_NO_THROW(_validate_company_taxonomy(_clean_company(good)));
  for (const auto& k : cases) {
    ordered_json bad = good;
    bad[k.field] = k.value;
    EXPECT_EQ(expect_user_error([&] { _validate_company_taxonomy(_clean_company(bad)); }), k.message) << k.field;
  }
  // The website rule comes first.
  ordered_json both = good;
  both["website"] = "";
  both["type"] = "x";
  EXPECT_EQ(expect_user_error([&] { _validate_company_taxonomy(_clean_company(both)); }),
            "Please enter a company website.");
  // These three errors come from cleaning itself, before any taxonomy check: a value that is not
  // an object, a name that is empty once blanks are collapsed, and a malformed id.
  EXPECT_EQ(expect_user_error([] { _clean_company(ordered_json::array()); }), "Company must be a dictionary.");
  EXPECT_EQ(expect_user_error([] { _clean_company(ordered_json::parse(R"({"name": " \t "})")); }),
            "Please enter a company name.");
  EXPECT_EQ(expect_user_error([] { _clean_company(ordered_json::parse(R"({"name": "A", "id": "bad"})")); }),
            "Company has an invalid stable UUID: 'bad'");
}

// ---- Adding and updating ------------------------------------------------------

TEST_F(CatalogTest, AddGivesANewIdSortsAndBacksUp) {
  write_two();
  // The name has stray blanks and a lower-case first letter to test cleaning and sorting together.
  ordered_json raw = company("", "  aardvark   labs ", "https://jobs.ashbyhq.com/aardvark", "ashby");
  raw["id"] = BETA_ID;  // an id from the caller is never kept
  raw["excluded"] = true;
  raw["industry_category"] = "fintech";
  const CompanyRecord added = add_company(raw);
  EXPECT_NE(added["id"], BETA_ID);
  EXPECT_EQ(_normalize_company_id(added["id"].get<std::string>()), added["id"]);
  // A new company starts out included, whatever the caller sent.
  EXPECT_EQ(added["excluded"], false);
  EXPECT_EQ(added["name"], "aardvark labs");
  EXPECT_EQ(added["industry_category"], "Financial Services");
  // The catalog file existed before the add, so its earlier state is backed up once.
  EXPECT_EQ(backup_count(), 1u);

  const ordered_json saved = ordered_json::parse(read_file(paths().COMPANIES_FILE));
  ASSERT_EQ(saved.size(), 3u);
  // In plain byte order "ACME, Inc." would come first, because capital letters sort before small
  // ones.
  EXPECT_EQ(saved[0]["name"], "aardvark labs");  // sorted case-folded
  EXPECT_EQ(saved[1]["name"], "ACME, Inc.");
  // The returned record is the one stored. Comparing ordered_json values also covers the order of
  // the members.
  EXPECT_EQ(saved[0], added);
  EXPECT_EQ(load_companies()->size(), 3u);
}

TEST_F(CatalogTest, AddRefusals) {
  write_two();
  const std::string before = read_file(paths().COMPANIES_FILE);
  const auto cached = load_companies();
  struct Case {
    ordered_json record;
    std::string message;
  };
  // This name and board are free, so the spoiled field is the only possible reason for the
  // refusal. The same holds for the next record.
  ordered_json fintek = company("", "Newco", "https://jobs.lever.co/newco", "lever");
  fintek["industry_category"] = "Fintek";
  ordered_json script = company("", "Newco", "https://jobs.lever.co/newco", "lever");
  script["website"] = "javascript:alert(1)";
  // The name conflict arises because "Acme Corporation" and "ACME, Inc." share the key "acme", and
  // the message quotes the new name. The board conflict arises after host case and the trailing
  // slash are ignored, and there the message names the current owner.
  const std::vector<Case> cases{
      {company("", "Acme Corporation", "https://jobs.lever.co/other", "lever"),
       "A company named 'Acme Corporation' is already in your list."},
      {company("", "Other", "https://JOBS.LEVER.CO/beta/", "lever"), "This job board is already assigned to Beta."},
      {fintek, "Please select a valid industry."},
      {script, "Please enter a company website."},
  };
  for (const auto& c : cases) EXPECT_EQ(expect_user_error([&] { add_company(c.record); }), c.message);
  EXPECT_EQ(read_file(paths().COMPANIES_FILE), before);
  EXPECT_EQ(*load_companies(), *cached);
  // A refusal comes before the backup step, so failed attempts leave no copies behind.
  EXPECT_EQ(backup_count(), 0u);
}

TEST_F(CatalogTest, OverlongOrControlTextIsRefusedOnAddAndUpdate) {
  write_two();
  const std::string before = read_file(paths().COMPANIES_FILE);
  struct Case {
    const char* field;
    std::string value;
    std::string message;
  };
  // The explicit length 6 keeps the NUL inside the string, as a plain literal would end at "New".
  // U+0085 takes two bytes in UTF-8, so the check must recognise characters, not just low byte
  // values. An industry of 101 characters gets the length message, which shows that this check
  // runs before the one for valid categories.
  const std::vector<Case> cases{
      {"name", std::string("New\0co", 6), "The company name must not contain control characters."},
      {"name", "Newco\x1b[31m", "The company name must not contain control characters."},
      {"name", "Newco\xc2\x85", "The company name must not contain control characters."},  // U+0085
      {"name", std::string(201, 'n'), "The company name must be at most 200 characters long."},
      {"website", "https://newco.example/" + std::string(2000, 'w'),
       "The company website must be at most 2,000 characters long."},
      {"website", "https://newco.example/\x7f", "The company website must not contain control characters."},
      {"board_url", "https://jobs.lever.co/" + std::string(2000, 'b'),
       "The job board URL must be at most 2,000 characters long."},
      {"industry_category", std::string(101, 'i'), "The industry must be at most 100 characters long."},
      {"type", "Private\x01", "The company type must not contain control characters."},
      {"board_type", std::string(101, 't'), "The job board type must be at most 100 characters long."},
  };
  for (const auto& c : cases) {
    ordered_json record = company("", "Newco", "https://jobs.lever.co/newco", "lever");
    record[c.field] = c.value;
    EXPECT_EQ(expect_user_error([&] { add_company(record); }), c.message) << c.field;
    // Updates pass through the same limits, so a value refused for a new company cannot enter
    // through an edit.
    EXPECT_EQ(expect_user_error([&] { update_company(BETA_ID, {{c.field, c.value}}); }), c.message) << c.field;
  }
  EXPECT_EQ(read_file(paths().COMPANIES_FILE), before);
  // A name of exactly 200 characters is a name.
  EXPECT_NO_THROW(add_company(company("", std::string(200, 'n'), "https://jobs.lever.co/newco", "lever")));
}

TEST_F(CatalogTest, UpdateLaysChangesOverTheRecord) {
  ordered_json shipped = company(ACME_ID, "Acme", "https://job-boards.greenhouse.io/acme");
  // Not one of the catalog's own fields, so it shows what an edit does to surplus data.
  shipped["legacy"] = "kept until edited";
  write_catalog(ordered_json::array({shipped, company(BETA_ID, "Beta", "https://jobs.lever.co/beta", "lever")}));

  const CompanyRecord updated = update_company(ACME_ID, ordered_json::parse(R"({"id": "ignored", "board_type": "Ashby",
          "board_url": "https://jobs.ashbyhq.com/acme", "name": "Zeta"})"));
  EXPECT_EQ(updated["id"], ACME_ID);
  EXPECT_EQ(updated["board_type"], "ashby");
  // The changed record is cleaned as a whole, which drops members outside the known fields even
  // though the change did not mention them.
  EXPECT_FALSE(updated.contains("legacy"));
  const ordered_json saved = ordered_json::parse(read_file(paths().COMPANIES_FILE));
  // Updating sorts the list again: renamed from Acme to Zeta, the record moves from index 0 to
  // index 1.
  EXPECT_EQ(saved[0]["name"], "Beta");
  EXPECT_EQ(saved[1], updated);
  EXPECT_EQ(backup_count(), 1u);

  // excluded becomes a boolean.
  const std::vector<std::pair<std::string, bool>> excluded{{"false", false}, {"null", false},    {"0", false},
                                                           {"\"\"", false},  {"true", true},     {"1", true},
                                                           {"\"no\"", true}, {"\"false\"", true}};
  for (const auto& [value, expected] : excluded) {
    const CompanyRecord r = update_company(BETA_ID, ordered_json::parse("{\"excluded\": " + value + "}"));
    EXPECT_EQ(r["excluded"], expected) << value;
    // The lookup must see each update at once, so a stale cached list would fail here.
    EXPECT_EQ(is_company_excluded(BETA_ID), expected) << value;
  }
}

TEST_F(CatalogTest, UpdateRefusals) {
  ordered_json list = ordered_json::array({company(ACME_ID, "ACME, Inc.", "https://job-boards.greenhouse.io/acme"),
                                           company(BETA_ID, "Beta", "https://jobs.lever.co/beta", "lever")});
  // The stored record is itself invalid. Changing only "excluded" is then refused as well, because
  // validation covers the merged record and not just the fields sent.
  list[1]["industry_category"] = "Tech stuff";
  write_catalog(list);
  const std::string before = read_file(paths().COMPANIES_FILE);
  struct Case {
    std::string id;
    ordered_json changes;
    std::string message;
  };
  // The first eight characters of an id are not enough to find a record, and such an id is
  // reported as not found. The last two cases also send "SaaS", a valid industry, so that the
  // update gets as far as the name and board checks. The double full stop comes from the name
  // "ACME, Inc." followed by the end of the sentence.
  const std::vector<Case> cases{
      {BETA_ID, ordered_json::array(), "Company changes must be a dictionary."},
      {"0f8fad5b-0000-469f-a165-70867728950e", ordered_json::object(), "Company was not found."},
      {std::string(ACME_ID).substr(0, 8), ordered_json::object(), "Company was not found."},
      {BETA_ID, {{"excluded", true}}, "Please select a valid industry."},
      {BETA_ID,
       {{"industry_category", "SaaS"}, {"name", "Acme Corp"}},
       "A company named 'Acme Corp' is already in your list."},
      {BETA_ID,
       {{"industry_category", "SaaS"}, {"board_url", "https://job-boards.greenhouse.io/acme/"}},
       "This job board is already assigned to ACME, Inc.."},
  };
  for (const auto& c : cases) EXPECT_EQ(expect_user_error([&] { update_company(c.id, c.changes); }), c.message);
  EXPECT_EQ(read_file(paths().COMPANIES_FILE), before);
  EXPECT_EQ(backup_count(), 0u);
  // Keeping its own name key and board is no conflict.
  EXPECT_NO_THROW(update_company(ACME_ID, {{"name", "Acme Inc"}}));
}

// ---- Restore and reconcile ------------------------------------------------------

class ShippedCatalogTest : public CatalogTest {
 protected:
  // Replaces the base SetUp without calling it, since sandbox() must run with the app root, and
  // that directory has to exist first.
  void SetUp() override {
    app_ = std::make_unique<test::TempDir>("bw-app-");
    sandbox(app_->path());
  }
  void write_shipped(const ordered_json& list) { write_shipped_text(dump_document(list)); }
  // Takes raw text, so a test can control the exact bytes or supply content that is not a valid
  // list.
  void write_shipped_text(const std::string& text) {
    write_file(app_->path() / "config" / "companies.default.json", text);
  }
  // Held by the fixture so that it outlives SetUp: the app root refers to this directory for the
  // whole test.
  std::unique_ptr<test::TempDir> app_;
};

TEST_F(ShippedCatalogTest, RestoreCopiesTheShippedTextAfterABackup) {
  // Without a shipped file neither operation has a source, and both report it in the same words.
  EXPECT_EQ(expect_user_error([] { restore_default_companies(); }),
            "We couldn't find the original company list. Please try again.");
  EXPECT_EQ(expect_user_error([] { reconcile_default_companies(); }),
            "We couldn't find the original company list. Please try again.");
  // The record has only two fields and its own layout. Finding this same text in the user's file
  // shows that restore copies the bytes and neither cleans nor reformats them.
  const std::string shipped = "[\n    {\"id\": \"" + std::string(ACME_ID) + "\", \"name\": \"Acme\"}\n]";
  write_shipped_text(shipped);
  restore_default_companies();  // no user file: nothing to back up
  EXPECT_EQ(read_file(paths().COMPANIES_FILE), shipped);
  EXPECT_EQ(backup_count(), 0u);
  write_two();
  // Fills the cache with two companies. The size of 1 at the end then shows that restoring does
  // not leave the old list in use.
  load_companies();
  restore_default_companies();
  EXPECT_EQ(read_file(paths().COMPANIES_FILE), shipped);
  EXPECT_EQ(backup_count(), 1u);
  EXPECT_EQ(load_companies()->size(), 1u);
}

TEST_F(ShippedCatalogTest, ReconcileOutcomes) {
  const char* NEW_ID = "9b2c1e0a-5d43-4f6e-8a7b-1c2d3e4f5a6b";
  const char* MINE_ID = "3d6f0a1e-2b4c-4d8e-9f01-a2b3c4d5e6f7";
  ordered_json acme = company(ACME_ID, "Acme", "https://job-boards.greenhouse.io/acme");
  ordered_json beta = company(BETA_ID, "Beta", "https://jobs.lever.co/beta", "lever");
  ordered_json fresh = company(NEW_ID, "Newco", "https://jobs.ashbyhq.com/newco", "ashby");
  // Against this list the user's file lacks Newco, has a different Acme, and holds one company the
  // shipped list does not know.
  write_shipped(ordered_json::array({acme, beta, fresh}));

  // The user excluded Acme, added a company, and kept an extra field on Beta.
  ordered_json user_acme = acme;
  user_acme["excluded"] = true;
  user_acme["board_url"] = "https://jobs.lever.co/acme-old";
  ordered_json user_beta = beta;
  ordered_json mine = company(MINE_ID, "Mine", "https://jobs.lever.co/mine", "lever");
  write_catalog(ordered_json::array({mine, user_acme, user_beta}));

  reconcile_default_companies();
  const ordered_json merged = ordered_json::parse(read_file(paths().COMPANIES_FILE));
  // Three user records plus one new shipped record. The user's order is kept, so Mine stays first.
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0], mine);
  // For a company in both lists the shipped board replaces the user's, but the user's choice to
  // exclude it survives.
  EXPECT_EQ(merged[1]["board_url"], "https://job-boards.greenhouse.io/acme");
  EXPECT_EQ(merged[1]["excluded"], true);
  EXPECT_EQ(merged[2], beta);
  EXPECT_EQ(merged[3], fresh);  // appended, not sorted in
  // Newco is the one added and Acme the one updated; Mine and the unchanged Beta are the two
  // preserved.
  EXPECT_NE(new_log().find("Company catalog reconciled: 1 added, 1 updated, 2 preserved."), std::string::npos)
      << new_log();
  EXPECT_EQ(backup_count(), 1u);

  // Nothing new: same data, other bytes.
  reconcile_default_companies();
  // The user's file still has Mine and another order, so the bytes differ from the shipped ones,
  // but merging changes nothing. The file is then not backed up again.
  EXPECT_NE(new_log().find("Company catalog already matches shipped data; no merge needed."), std::string::npos);
  EXPECT_EQ(backup_count(), 1u);

  // Byte-identical files.
  write_catalog(ordered_json::array({acme, beta, fresh}));
  // Both files now come from the same list through dump_document, so they match byte for byte. The
  // unchanged time shows that this shortcut does not rewrite the file.
  const auto mtime = fs::last_write_time(paths().COMPANIES_FILE);
  reconcile_default_companies();
  EXPECT_NE(new_log().find("Company catalog already matches shipped default; skipping reconciliation."),
            std::string::npos);
  EXPECT_EQ(fs::last_write_time(paths().COMPANIES_FILE), mtime);
  EXPECT_EQ(backup_count(), 1u);
}

TEST_F(ShippedCatalogTest, ReconcileMemberOrderAloneIsNoUpdate) {
  ordered_json acme = company(ACME_ID, "Acme", "https://job-boards.greenhouse.io/acme");
  write_shipped(ordered_json::array({acme}));
  ordered_json reordered = ordered_json::object();
  // Inserting in reverse gives the same members in the opposite order. A plain == on ordered_json
  // would call the two records different, so reconcile has to compare without regard to order.
  for (auto it = acme.rbegin(); it != acme.rend(); ++it) reordered[it.key()] = it.value();
  write_catalog(ordered_json::array({reordered}));
  reconcile_default_companies();
  EXPECT_NE(new_log().find("no merge needed"), std::string::npos);
  EXPECT_EQ(backup_count(), 0u);
}

TEST_F(ShippedCatalogTest, ReconcileRestoresAMissingCatalogAndRefusesBadInput) {
  ordered_json acme = company(ACME_ID, "Acme", "https://job-boards.greenhouse.io/acme");
  write_shipped(ordered_json::array({acme}));
  // With no user catalog there is nothing to merge, and the shipped list becomes the user's.
  reconcile_default_companies();
  EXPECT_EQ(read_file(paths().COMPANIES_FILE), dump_document(ordered_json::array({acme})));

  struct Case {
    std::string shipped;
    ordered_json user;
    std::string message;
  };
  // The shipped list is held to a stricter rule than a normal load: one bad record stops the merge
  // instead of being skipped. A duplicate id in the user's file also stops it, because records are
  // matched by id.
  const std::vector<Case> cases{
      {"{}", ordered_json::array(), "Expected companies.default.json to contain a JSON list, got dict"},
      {"[1]", ordered_json::array(), "The shipped company list contains an invalid company record."},
      {R"([{"id": "x"}])", ordered_json::array(), "Company has an invalid stable UUID: 'x'"},
      {"[]", ordered_json::array({acme, company(std::string(ACME_ID), "Acme 2", "https://jobs.lever.co/a2", "lever")}),
       std::string("Duplicate company UUID found in companies.json: ") + ACME_ID},
  };
  for (const auto& c : cases) {
    write_shipped_text(c.shipped);
    write_catalog(c.user);
    const std::string before = read_file(paths().COMPANIES_FILE);
    try {
      reconcile_default_companies();
      ADD_FAILURE() << c.message;
    } catch (const std::exception& e) {
      // The cases may raise different exception types, so only the message is compared.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Every failure must come before the first write, leaving the user's file as it was.
    EXPECT_EQ(read_file(paths().COMPANIES_FILE), before);
  }
}

}  // namespace
}  // namespace bw
