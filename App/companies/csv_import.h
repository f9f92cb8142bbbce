// Importing companies from a CSV file: new names are added, known names are
// filled in or corrected, nothing is removed and no field is cleared. Rows go
// through the catalog's cleaning, validation and duplicate rules one by one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json_text.h"

namespace bw {

inline constexpr std::size_t CSV_IMPORT_MAX_ROWS = 10'000;

// The columns of the template file, in its order.
inline constexpr std::array<std::string_view, 7> COMPANY_CSV_COLUMNS{
    "name", "website", "industry_category", "type", "board_type", "board_url", "excluded"};

// The template file: the header and one example row to copy and replace.
std::string company_csv_template();

struct CsvImportError {
  std::size_t row = 0;  // line of the file where the row starts; the header is line 1
  std::string error;
  std::string name;  // the row's trimmed name text
  // For a refused choice or address: the value given and what is allowed;
  // empty when the sentence says it all.
  std::string detail{};
};

struct CsvImportResult {
  std::size_t added = 0;
  std::size_t updated = 0;
  std::size_t unchanged = 0;
  std::vector<CsvImportError> errors;

  // {"added", "updated", "unchanged", "errors": [{"row", "error", "name", "detail"}]}
  ordered_json to_json() const;
};

// One record of a CSV file: its fields and the line it starts on.
struct CsvRecord {
  std::size_t line = 0;
  std::vector<std::string> fields;
};

// Splits CSV text into records: comma-separated, fields optionally quoted
// with "" for a quote inside, any line ending (CRLF, LF, CR), line breaks
// kept inside quoted fields. A leading byte-order mark is dropped; empty
// lines give no record. Stops after max_records records (the caller sees one
// more than it allows and can refuse).
std::vector<CsvRecord> read_csv_records(std::string_view text, std::size_t max_records = SIZE_MAX);

// Imports the uploaded bytes into the catalog under its lock, saving once
// (after a backup) when a company was added or updated. Throws UserError for
// a file it cannot import at all: no header, no name column, more than
// max_rows data rows, text that is not UTF-8; nothing changes then.
CsvImportResult import_companies_csv(std::string_view bytes, std::size_t max_rows = CSV_IMPORT_MAX_ROWS);

}  // namespace bw
