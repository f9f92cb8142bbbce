// CSV import: the reader, the row rules with their messages, and the
// file-level refusals that leave the catalog as it was.
#include "companies/csv_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "companies/catalog.h"
#include "foundation/errors.h"
#include "foundation/paths.h"
#include "support/sandbox.h"

namespace bw {
namespace {

namespace fs = std::filesystem;

// Fixed ids for the two seeded companies, so a test can tell an updated record, which keeps its
// id, from a newly added one.
const char* ACME_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* BETA_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const char* HEADER = "name,website,industry_category,type,board_type,board_url,excluded\n";

// Builds a record as the catalog stores it. Website and board URL both come from the slug, so two
// companies with the same slug share a board, which the duplicate checks depend on. The values
// must stay in step with row(): the "unchanged" cases need a row for slug "acme" to yield exactly
// what is stored here, with the row's "Software" resolving to "Software & Technology".
ordered_json company(const std::string& id, const std::string& name, const std::string& slug, bool excluded = false) {
  ordered_json c = ordered_json::object();
  c["id"] = id;
  c["name"] = name;
  c["excluded"] = excluded;
  c["website"] = "https://" + slug + ".example";
  c["industry_category"] = "Software & Technology";
  c["type"] = "Private";
  c["board_type"] = "greenhouse";
  c["board_url"] = "https://job-boards.greenhouse.io/" + slug;
  return c;
}

// Writes one CSV line for the same website and board URL that company() gives the slug. Values are
// joined without quoting, so a name holding a comma has to bring its own quotes, as "\"ACME,
// Inc.\"" does; otherwise the later columns would shift by one.
std::string row(const std::string& name, const std::string& slug, const std::string& industry = "Software",
                const std::string& excluded = "") {
  return name + ",https://" + slug + ".example," + industry + ",Private,greenhouse,https://job-boards.greenhouse.io/" +
         slug + "," + excluded + "\n";
}

// Number of entries in the backup directory. A directory that does not exist yet counts as zero,
// because iterating over it would throw. The empty braces stand for the default
// directory_iterator, which is the end of the range.
std::size_t backup_count() {
  std::error_code ec;
  if (!fs::exists(paths().COMPANY_BACKUP_DIR, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(paths().COMPANY_BACKUP_DIR), {}));
}

// Finds a company by its exact stored name, case and punctuation included, unlike the looser key
// the importer matches on. The result points into the list, so the list has to outlive it; null
// means no such name.
const CompanyRecord* by_name(const CompanyList& list, const std::string& name) {
  for (const auto& c : list) {
    if (company_text(c, "name") == name) return &c;
  }
  return nullptr;
}

// Turns a file-level refusal into its message so that it can be compared in one line. Refused rows
// do not throw but come back in the result, so a file whose rows all fail still reads as
// "imported" here. Exceptions other than UserError pass through and fail the test.
std::string refusal(const std::string& csv, std::size_t max_rows = CSV_IMPORT_MAX_ROWS) {
  try {
    import_companies_csv(csv, max_rows);
  } catch (const UserError& e) {
    return e.what();
  }
  return "imported";
}

class CsvImportTest : public ::testing::Test {
 protected:
  // The sandbox is reset before the cache is cleared, so that no catalog remembered from an
  // earlier test is served for the new directory. The snapshot comes last because it must hold the
  // bytes of the seeded file. Table tests call this again before each case to get the same
  // starting point.
  void SetUp() override {
    test::reset_sandbox_roots();
    clear_company_cache();
    save_companies(CompanyList{company(ACME_ID, "ACME, Inc.", "acme"), company(BETA_ID, "Beta", "beta", true)});
    before_ = test::read_file(paths().COMPANIES_FILE);
  }
  // Exact bytes of the catalog file after seeding. Tests that expect no write compare against it,
  // and several also check backup_count(), since a rewrite with identical bytes would not show
  // here.
  std::string before_;
};

TEST(CsvReader, QuotesLineEndingsAndByteOrderMark) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::vector<std::string>> fields;
    // Line on which each record begins, counted from 1, parallel to the entries of fields.
    std::vector<std::size_t> lines;
  };
  const Case cases[] = {
      {"plain LF", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"CRLF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"lone CR", "a,b\rc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"BOM", "\xEF\xBB\xBFname\nx", {{"name"}, {"x"}}, {1, 2}},
      {"quoted comma and doubled quote", "\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}, {1}},
      {"line break inside quotes", "\"one\r\ntwo\",x\nnext\n", {{"one\r\ntwo", "x"}, {"next"}}, {1, 3}},
      {"empty lines skipped", "a\n\n\r\nb\n", {{"a"}, {"b"}}, {1, 4}},
      {"empty fields", ",,\n", {{"", "", ""}}, {1}},
      {"text after closing quote", "\"ab\"cd,e\n", {{"abcd", "e"}}, {1}},
      {"unclosed quote runs to the end", "\"abc\ndef", {{"abc\ndef"}}, {1}},
      {"quote inside unquoted field", "a\"b,c\n", {{"a\"b", "c"}}, {1}},
  };
  for (const auto& c : cases) {
    const auto records = read_csv_records(c.text);
    // Must stop the test on a mismatch, because the loop below indexes the expected vectors by the
    // actual record count.
    ASSERT_EQ(records.size(), c.fields.size()) << c.name;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].fields, c.fields[i]) << c.name << " record " << i;
      EXPECT_EQ(records[i].line, c.lines[i]) << c.name << " record " << i;
    }
  }
}

// Refusals that reject the file as a whole. A byte order mark followed by blank lines yields no
// record and so gets the same message as an empty file. In the encoding case a good row comes
// before the bad bytes, which shows that nothing is stored from the part that could be read: \xC3
// opens a two-byte sequence and "(" cannot continue it.
TEST_F(CsvImportTest, FileLevelRefusalsChangeNothing) {
  struct Case {
    std::string csv;
    // Passed in so that the limit can be tried with three rows against a maximum of 2 instead of
    // thousands.
    std::size_t max_rows;
    const char* message;
  };
  const Case cases[] = {
      {"", CSV_IMPORT_MAX_ROWS, "CSV file is empty or has no header row."},
      {"\xEF\xBB\xBF\r\n\n", CSV_IMPORT_MAX_ROWS, "CSV file is empty or has no header row."},
      {"website,type\nhttps://x.example,Private\n", CSV_IMPORT_MAX_ROWS, "CSV is missing required column(s): name"},
      {std::string(HEADER) + row("Gamma", "gamma") + "Bad\xC3(,x\n", CSV_IMPORT_MAX_ROWS,
       "The CSV file is not UTF-8 text. Please save it as UTF-8 and try again."},
      {std::string(HEADER) + row("One", "one") + row("Two", "two") + row("Three", "three"), 2,
       "CSV contains too many rows. The maximum is 2 companies."},
  };
  // The catalog is not seeded again between these cases: each must leave it untouched, so a write
  // by one would also show in those after it.
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.csv, c.max_rows), c.message);
    EXPECT_EQ(test::read_file(paths().COMPANIES_FILE), before_);
    EXPECT_EQ(backup_count(), 0u);
  }
}

TEST_F(CsvImportTest, TenThousandRowsAreReadTenThousandAndOneRefused) {
  std::string rows_only = "name\n";
  // The comma is needed: it makes a record of two empty fields, whereas a bare line break would be
  // skipped by the reader and not count as a row.
  for (int i = 0; i < 10'000; ++i) rows_only += ",\n";
  const CsvImportResult result = import_companies_csv(rows_only);
  EXPECT_EQ(result.errors.size(), 10'000u);
  EXPECT_EQ(result.errors.back().row, 10'001u);
  // One row more turns 10,000 row errors into a single refusal of the file. The limit is printed
  // with a thousands separator.
  EXPECT_EQ(refusal(rows_only + ",\n"), "CSV contains too many rows. The maximum is 10,000 companies.");
  EXPECT_EQ(test::read_file(paths().COMPANIES_FILE), before_);
}

TEST_F(CsvImportTest, HeaderOnlyCountsNothingAndWritesNothing) {
  const CsvImportResult result = import_companies_csv(HEADER);
  // Equality of ordered_json objects depends on key order, so this fixes the order of the four
  // keys as well as their values.
  EXPECT_EQ(result.to_json(), ordered_json::parse(R"({"added":0,"updated":0,"unchanged":0,"errors":[]})"));
  EXPECT_EQ(test::read_file(paths().COMPANIES_FILE), before_);
  EXPECT_EQ(backup_count(), 0u);
}

// Runs one import per case against the freshly seeded catalog and checks counts, row errors and
// the effect on disk together. Rows are judged one by one: a refused row is reported and the
// others still go in.
TEST_F(CsvImportTest, RowsAsATable) {
  struct Case {
    const char* what;
    std::string body;  // rows after the full header
    std::size_t added, updated, unchanged;
    // Line number and message of each refused row, in file order; 2 is the first line after the
    // header.
    std::vector<std::pair<std::size_t, std::string>> errors;
  };
  const Case cases[] = {
      {"new company", row("Gamma", "gamma"), 1, 0, 0, {}},
      {"same data again is unchanged", row("\"ACME, Inc.\"", "acme"), 0, 0, 1, {}},
      {"update by name key renames", row("Acme Inc", "acme"), 0, 1, 0, {}},
      {"industry alias updates", row("Beta", "beta", "fintech"), 0, 1, 0, {}},
      {"misspelt industry refused", row("Beta", "beta", "Fintek"), 0, 0, 0, {{2, "Please select a valid industry."}}},
      {"empty name refused",
       ",https://x.example,Software,Private,greenhouse,https://job-boards.greenhouse.io/x,\n",
       0,
       0,
       0,
       {{2, "Please enter a company name."}}},
      {"new without website",
       "Delta,,Software,Private,greenhouse,https://job-boards.greenhouse.io/delta,\n",
       0,
       0,
       0,
       {{2, "Please enter a company website."}}},
      {"new with unsafe website",
       "Delta,javascript:alert(1),Software,Private,greenhouse,https://j.example/d,\n",
       0,
       0,
       0,
       {{2, "Please enter a company website."}}},
      {"new with bad type",
       "Delta,https://d.example,Software,Privat,greenhouse,https://j.example/d,\n",
       0,
       0,
       0,
       {{2, "Please select a valid company type."}}},
      {"new with unknown board",
       "Delta,https://d.example,Software,Private,monster,https://j.example/d,\n",
       0,
       0,
       0,
       {{2, "Please select a valid job board."}}},
      {"new without board url",
       "Delta,https://d.example,Software,Private,greenhouse,,\n",
       0,
       0,
       0,
       {{2, "Please enter the job board URL."}}},
      {"new with a stored board",
       "Delta,https://d.example,Software,Private,greenhouse,HTTPS://JOB-BOARDS.greenhouse.io/acme/,\n",
       0,
       0,
       0,
       {{2, "This job board is already assigned to ACME, Inc.."}}},
      {"two new rows, one board",
       row("Gamma", "gamma") + "Delta,https://d.example,Software,Private,greenhouse,"
                               "https://job-boards.greenhouse.io/gamma,\n",
       1,
       0,
       0,
       {{3, "This job board is already assigned to Gamma."}}},
      {"later row updates a company added earlier",
       row("Gamma", "gamma") + row("Gamma LLC", "gamma", "fintech"),
       1,
       1,
       0,
       {}},
      {"update taking another's board",
       "Beta,,,,,https://job-boards.greenhouse.io/acme,\n",
       0,
       0,
       0,
       {{2, "This job board is already assigned to ACME, Inc.."}}},
      {"refused row then good row",
       "\n" + row("Beta", "beta", "Fintek") + row("Gamma", "gamma"),
       1,
       0,
       0,
       {{3, "Please select a valid industry."}}},
  };
  for (const auto& c : cases) {
    // Without a fresh catalog, companies and backups from one case would alter the counts of the
    // next.
    SetUp();
    const CsvImportResult result = import_companies_csv(HEADER + c.body);
    EXPECT_EQ(result.added, c.added) << c.what;
    EXPECT_EQ(result.updated, c.updated) << c.what;
    EXPECT_EQ(result.unchanged, c.unchanged) << c.what;
    ASSERT_EQ(result.errors.size(), c.errors.size()) << c.what;
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(result.errors[i].row, c.errors[i].first) << c.what;
      EXPECT_EQ(result.errors[i].error, c.errors[i].second) << c.what;
    }
    // An import that changes anything makes exactly one backup, however many rows took effect: the
    // case with one added and one updated company still expects 1. With no change there is neither
    // a backup nor a write.
    const bool changed = c.added + c.updated > 0;
    EXPECT_EQ(backup_count(), changed ? 1u : 0u) << c.what;
    if (!changed) {
      EXPECT_EQ(test::read_file(paths().COMPANIES_FILE), before_) << c.what;
    }
  }
}

// The error is the general sentence, while detail explains it with the value from the file or the
// column at fault. Only the first problem of a row is reported: the row lacking both website and
// board_type names just the website.
TEST_F(CsvImportTest, RefusedRowsNameTheValueGivenAndTheAllowedOnes) {
  const std::pair<std::string, std::string> cases[] = {
      {row("Beta", "beta", "Fintek"),
       "\u201CFintek\u201D is not one of the industries: Aerospace & Defense, Automotive, "},
      {"Delta,https://d.example,Software,Privat,greenhouse,https://j.example/d,\n",
       "\u201CPrivat\u201D is not one of the company types: Public, Private, Nonprofit, Government."},
      {"Delta,https://d.example,Software,Private,monster,https://j.example/d,\n",
       "\u201Cmonster\u201D is not one of the job boards: ashby, bamboohr, greenhouse, "},
      {"Delta,,Software,Private,,https://j.example/d,\n", "The website column is empty."},
      {"Delta,javascript:alert(1),Software,Private,greenhouse,https://j.example/d,\n",
       "\u201Cjavascript:alert(1)\u201D is not a web address such as https://northwind.example."},
      {"Delta,https://d.example,Software,Private,greenhouse,ftp://jobs.example,\n",
       "\u201Cftp://jobs.example\u201D is not a web address such as https://job-boards.greenhouse.io/northwind."},
      {"Delta,https://d.example,Software,Private,,https://j.example/d,\n",
       "The board_type column is empty; the job boards are: ashby, "},
  };
  for (const auto& [body, detail] : cases) {
    SetUp();
    const CsvImportResult result = import_companies_csv(HEADER + body);
    ASSERT_EQ(result.errors.size(), 1u) << body;
    // Compared by prefix because some details go on to list all allowed values; the expected text
    // pins only the start of such a list.
    EXPECT_TRUE(result.errors[0].detail.starts_with(detail)) << result.errors[0].detail;
    EXPECT_EQ(result.to_json()["errors"][0]["detail"], result.errors[0].detail);
  }
  // A column that is absent altogether is worded differently from one that is present but empty.
  // No new SetUp is needed here, since the single row of each case above was refused and the
  // catalog is still as seeded.
  const CsvImportResult no_column = import_companies_csv("name,industry_category\nDelta,Software\n");
  ASSERT_EQ(no_column.errors.size(), 1u);
  EXPECT_EQ(no_column.errors[0].detail, "The file has no website column.");
  // A refusal its sentence explains carries no detail.
  const CsvImportResult taken = import_companies_csv(
      HEADER +
      std::string("Delta,https://d.example,Software,Private,greenhouse,https://job-boards.greenhouse.io/acme,\n"));
  ASSERT_EQ(taken.errors.size(), 1u);
  EXPECT_EQ(taken.errors[0].detail, "");
}

TEST_F(CsvImportTest, BareHostsGetHttpsAndTheTemplateRowImports) {
  const CsvImportResult result =
      import_companies_csv(HEADER + std::string("Delta,delta.example,Software,Private,lever,jobs.lever.co/delta,\n"));
  EXPECT_EQ(result.added, 1u);
  const CompanyRecord* delta = by_name(*load_companies(), "Delta");
  ASSERT_TRUE(delta);
  EXPECT_EQ(company_text(*delta, "website"), "https://delta.example");
  EXPECT_EQ(company_text(*delta, "board_url"), "https://jobs.lever.co/delta");

  // The template is the header and one example row, which is itself valid.
  const std::string example = company_csv_template();
  const std::vector<CsvRecord> records = read_csv_records(example);
  ASSERT_EQ(records.size(), 2u);
  // Ties the template's header to the shared column list, names and order alike, so that changing
  // one without the other fails here.
  EXPECT_EQ(records[0].fields, std::vector<std::string>(COMPANY_CSV_COLUMNS.begin(), COMPANY_CSV_COLUMNS.end()));
  const CsvImportResult imported = import_companies_csv(example);
  // Counting as added means that the example's name and board clash neither with the seeded
  // companies nor with Delta.
  EXPECT_EQ(imported.added, 1u);
  EXPECT_TRUE(imported.errors.empty());
}

// An update takes over what the row supplies and keeps the stored value where a cell is empty or a
// column is absent. Exclusion goes one way: "Yes" sets it on the first company, but "no" does not
// lift it from Beta, whose row therefore counts as unchanged. The padded " name " header shows
// that column names are trimmed.
TEST_F(CsvImportTest, UpdatesFillInButNeverClearOrInclude) {
  const std::string csv =
      " name ,website,excluded,industry_category\n"
      "acme inc,,Yes,fintech\n"
      "Beta,,no,\n";
  const CsvImportResult result = import_companies_csv(csv);
  EXPECT_EQ(result.updated, 1u);
  EXPECT_EQ(result.unchanged, 1u);
  const auto list = load_companies();
  // The update also took over the row's spelling of the name, so the lookup has to use that
  // instead of "ACME, Inc.".
  const CompanyRecord* acme = by_name(*list, "acme inc");
  ASSERT_NE(acme, nullptr);
  // The same id proves that the stored record was changed in place, not replaced by a new company.
  EXPECT_EQ(company_text(*acme, "id"), ACME_ID);
  EXPECT_EQ(company_text(*acme, "website"), "https://acme.example");
  EXPECT_EQ(company_text(*acme, "industry_category"), "Financial Services");
  EXPECT_EQ(acme->at("excluded"), true);
  const CompanyRecord* beta = by_name(*list, "Beta");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->at("excluded"), true) << "an import never includes a company";
}

// For a new company the excluded cell is taken as given: "TRUE" excludes it and an empty cell does
// not. The rows arrive with zeta before Alpha, yet both end up in name order among the seeded
// companies.
TEST_F(CsvImportTest, NewCompaniesTakeTheRowsExclusionAndTheListIsSorted) {
  const std::string csv = std::string(HEADER) + row("zeta", "zeta", "Software", "TRUE") + row("Alpha", "alpha");
  import_companies_csv(csv);
  const auto list = load_companies();
  std::vector<std::string> names;
  for (const auto& c : *list) names.push_back(company_text(c, "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"ACME, Inc.", "Alpha", "Beta", "zeta"}));
  EXPECT_EQ(by_name(*list, "zeta")->at("excluded"), true);
  EXPECT_EQ(by_name(*list, "Alpha")->at("excluded"), false);
  // Normalizing the id given to a new company must leave it unchanged, which shows that it is
  // already in the form the catalog uses.
  EXPECT_EQ(_normalize_company_id(company_text(*by_name(*list, "Alpha"), "id")),
            company_text(*by_name(*list, "Alpha"), "id"));
}

// "Acme" and "ACME Corp" share one name key, and "acme ltd" reduces to it as well, so the importer
// cannot tell which to update. The row's board is unused, which leaves the name as the sole reason
// for the refusal.
TEST_F(CsvImportTest, NameMatchingSeveralCompaniesIsRefused) {
  save_companies(CompanyList{company(ACME_ID, "Acme", "acme"), company(BETA_ID, "ACME Corp", "acme2")});
  const CsvImportResult result = import_companies_csv(std::string(HEADER) + row("acme ltd", "acme3"));
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].error,
            "The CSV company name matches multiple existing companies: 'acme ltd'. Resolve the duplicate company "
            "names before importing this row.");
  EXPECT_EQ(result.errors[0].name, "acme ltd");
}

TEST_F(CsvImportTest, ControlCharactersOrOverlongFieldsRefuseTheirRowByLine) {
  const std::string csv = std::string("notes,") + HEADER +                 // line 1
                          "," + row(std::string("Gam\0ma", 6), "gamma") +  // line 2
                          "," + row("Delta", "delta", "Soft\x01ware") +    // line 3
                          "\"a\x7f\"," + row("Epsilon", "epsilon") +       // line 4
                          "\"multi\nline note\"," + row("Zeta", "zeta") +  // lines 5-6
                          "," + row(std::string(201, 'L'), "long") +       // line 7
                          "," + row("Eta", "eta");                         // line 8
  const CsvImportResult result = import_companies_csv(csv);
  EXPECT_EQ(result.added, 2u);  // Zeta (a line break is no control character here) and Eta
  ASSERT_EQ(result.errors.size(), 4u);
  const std::vector<std::pair<std::size_t, std::string>> expected{
      {2, "The name field must not contain control characters."},
      {3, "The industry_category field must not contain control characters."},
      {4, "The field in column 1 must not contain control characters."},
      {7, "The company name must be at most 200 characters long."},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(result.errors[i].row, expected[i].first) << i;
    EXPECT_EQ(result.errors[i].error, expected[i].second) << i;
  }
  // The echoed name carries no control character and no more than a name may hold.
  EXPECT_EQ(result.errors[0].name, "Gamma");
  // The name had 201 characters and is cut to the limit of 200 before it is echoed.
  EXPECT_EQ(result.errors[3].name, std::string(200, 'L'));
  const auto list = load_companies();
  EXPECT_NE(by_name(*list, "Zeta"), nullptr);
  EXPECT_EQ(by_name(*list, "Delta"), nullptr);
}

// Columns are found by header name, so their order is free and unknown ones are skipped. The Beta
// row ends after two fields; the rest read as empty, which keeps the stored values and makes it an
// unchanged company, not an error.
TEST_F(CsvImportTest, UnknownColumnsAreIgnoredAndShortRowsReadEmpty) {
  const std::string csv =
      "notes,name,board_url,website,industry_category,type,board_type\r\n"
      "\"hello, world\",Gamma,https://job-boards.greenhouse.io/gamma,https://g.example,Software,Private,greenhouse\r\n"
      "x,Beta\r\n";
  const CsvImportResult result = import_companies_csv(csv);
  EXPECT_EQ(result.added, 1u);
  EXPECT_EQ(result.unchanged, 1u);
  EXPECT_TRUE(result.errors.empty());
}

}  // namespace
}  // namespace bw
