/*
 * Turns CSV text into catalog changes in two stages. The text is split into records and checked
 * for encoding, header and row count before the catalog is locked; then one modify_companies call
 * walks the data rows in file order. A row adds a company, fills in the one with the same name
 * key, or leaves a refusal in the result without stopping the rows after it. Two key indexes, for
 * names and for boards, follow the accepted rows, so a later row is checked against what earlier
 * ones did. They hold list positions, which is why sorting waits until the last row is done.
 */
#include "companies/csv_import.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "ats/registry.h"
#include "companies/catalog.h"
#include "companies/taxonomy.h"
#include "foundation/errors.h"
#include "foundation/text.h"

namespace bw {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
// The columns copied one to one onto a stored company. "name" and "excluded" are left out because
// the import merges them by rules of their own.
constexpr std::array<std::string_view, 5> UPDATABLE_FIELDS{"website", "industry_category", "type", "board_type",
                                                           "board_url"};

// Ignores case and outer white space, so " Yes " counts as true. Other text, including an empty
// cell, means not excluded, and no value is refused.
bool excluded_text(std::string_view value) {
  const std::string folded = casefold(trim_unicode(value));
  return folded == "1" || folded == "y" || folded == "yes" || folded == "true";
}

// Reads the flag by truthiness, since a stored record may hold something other than a boolean:
// missing or null is false, a number is true unless 0, a text is true unless empty, and an array
// or object is true.
bool record_excluded(const CompanyRecord& record) {
  const auto it = record.find("excluded");
  if (it == record.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  return true;
}

bool empty_value(const ordered_json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// The eight fields of a stored record as the import compares them.
bool same_company(const CompanyRecord& cleaned, const CompanyRecord& stored) {
  // The flag is compared by its meaning, so a stored record without "excluded" equals a cleaned
  // one holding false. The other fields are compared as JSON values, where a missing member stands
  // as null and therefore differs from an empty text.
  for (const std::string_view field : COMPANY_FIELDS) {
    if (field == "excluded") {
      if (cleaned.at("excluded").get<bool>() != record_excluded(stored)) return false;
      continue;
    }
    const auto it = stored.find(std::string(field));
    const ordered_json stored_value = it == stored.end() ? ordered_json() : *it;
    if (json(cleaned.at(std::string(field))) != json(stored_value)) return false;
  }
  return true;
}

// Companies by duplicate-detection key, positions in list order, so the
// owner of a board is the first other company holding it.
class KeyIndex {
 public:
  void add(const std::string& key, std::size_t position) {
    // An empty key means there is nothing to compare, so such companies are not indexed and cannot
    // clash with each other.
    if (key.empty()) return;
    auto& positions = index_[key];
    // Inserting at the upper bound keeps the positions ascending even when an updated company in
    // the middle of the list moves to a key that later companies already hold.
    positions.insert(std::upper_bound(positions.begin(), positions.end(), position), position);
  }
  void remove(const std::string& key, std::size_t position) {
    const auto it = index_.find(key);
    if (it == index_.end()) return;
    // The key may stay behind with no positions; find reports that the same way as an unknown key.
    std::erase(it->second, position);
  }
  const std::vector<std::size_t>* find(const std::string& key) const {
    const auto it = index_.find(key);
    return it == index_.end() || it->second.empty() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, std::vector<std::size_t>> index_;
};

std::string board_key(const CompanyRecord& record) { return _company_board_key(record); }

// Gives the name to put in the duplicate-board sentence. skip is the position of the company being
// updated, which would otherwise clash with its own board; a new company passes nothing. Holders
// with a blank name are passed over, as there would be no name to show.
std::optional<std::string> board_owner(const KeyIndex& boards, const CompanyList& companies, const std::string& key,
                                       std::optional<std::size_t> skip) {
  if (key.empty()) return std::nullopt;
  const auto* positions = boards.find(key);
  if (!positions) return std::nullopt;
  for (const std::size_t at : *positions) {
    if (skip && at == *skip) continue;
    std::string owner = trim_unicode(company_text(companies[at], "name"));
    if (!owner.empty()) return owner;
  }
  return std::nullopt;
}

// Where each known column sits in the header, kept parallel to COMPANY_CSV_COLUMNS. With the
// header "website,name", position[0] (name) is 1 and position[1] (website) is 0; columns the file
// lacks stay empty.
struct Columns {
  std::optional<std::size_t> position[COMPANY_CSV_COLUMNS.size()];

  std::optional<std::size_t> of(std::string_view column) const {
    for (std::size_t i = 0; i < COMPANY_CSV_COLUMNS.size(); ++i) {
      if (COMPANY_CSV_COLUMNS[i] == column) return position[i];
    }
    return std::nullopt;
  }
};

// A refused row's name as the results list echoes it: no control characters
// and no longer than a name may be.
std::string shown_name(std::string_view text) {
  std::string kept;
  for (const char c : trim_unicode(text)) {
    const auto byte = static_cast<unsigned char>(c);
    // Working byte by byte does not split characters: in UTF-8 the bytes of a multi-byte character
    // are all 0x80 or above, so they pass this test.
    if (byte >= 0x20 && byte != 0x7F) kept += c;
  }
  return first_characters(kept, COMPANY_NAME_MAX_CHARS);
}

// A value echoed inside a sentence: quoted, printable, not too long.
std::string in_quotes(std::string_view text) { return "\u201C" + first_characters(shown_name(text), 80) + "\u201D"; }

std::string joined(const auto& values) {
  std::string text;
  for (const auto& value : values) {
    if (!text.empty()) text += ", ";
    text += value;
  }
  return text;
}

// What a refused row gave and what is allowed, for the first rule of the
// catalog's validation that the record fails (its sentence names only the
// field). raw gives the row's own text of a column.
std::string refusal_detail(const CompanyRecord& record,
                           const std::function<std::optional<std::string>(std::string_view)>& raw) {
  // An address that reaches this point is empty in the record, so the text to show the user has to
  // come from the row's own cell. That also lets an absent column be told from an empty one.
  const auto address = [&](std::string_view column, const char* example) -> std::string {
    const auto cell = raw(column);
    if (!cell) return "The file has no " + std::string(column) + " column.";
    const std::string given = trim_unicode(*cell);
    if (given.empty()) return "The " + std::string(column) + " column is empty.";
    return in_quotes(given) + " is not a web address such as " + example + ".";
  };
  // Choice fields are quoted from the record under validation, which for a known company may hold
  // a stored value the row did not supply.
  const auto choice = [&](std::string_view field, const char* what, const std::string& allowed) -> std::string {
    const std::string given = company_text(record, field);
    if (given.empty()) return "The " + std::string(field) + " column is empty; the " + what + " are: " + allowed + ".";
    return in_quotes(given) + " is not one of the " + what + ": " + allowed + ".";
  };
  // The first failing check decides the text, so the order has to follow that of
  // _validate_company_taxonomy; otherwise the detail would explain a different field from the one
  // the error sentence names.
  if (company_text(record, "website").empty()) return address("website", "https://northwind.example");
  if (!is_industry_category(company_text(record, "industry_category"))) {
    return choice("industry_category", "industries", joined(INDUSTRY_CATEGORIES));
  }
  if (!is_company_type(company_text(record, "type"))) return choice("type", "company types", joined(COMPANY_TYPES));
  if (!is_source_key(company_text(record, "board_type"))) {
    std::vector<std::string_view> keys;
    for (const auto& source : SOURCE_REGISTRY) keys.push_back(source.key);
    return choice("board_type", "job boards", joined(keys));
  }
  if (company_text(record, "board_url").empty()) {
    return address("board_url", "https://job-boards.greenhouse.io/northwind");
  }
  return {};
}

}  // namespace

std::string company_csv_template() {
  std::string text;
  for (const auto column : COMPANY_CSV_COLUMNS) {
    if (!text.empty()) text += ',';
    text += column;
  }
  text += "\r\n";
  // The values stand in the order of COMPANY_CSV_COLUMNS, while the header above is built from
  // that array, so a change to the columns needs this row changed too.
  text +=
      "Northwind Traders,https://northwind.example,Software & Technology,Private,greenhouse,"
      "https://job-boards.greenhouse.io/northwind,no\r\n";
  return text;
}

ordered_json CsvImportResult::to_json() const {
  ordered_json out = ordered_json::object();
  out["added"] = added;
  out["updated"] = updated;
  out["unchanged"] = unchanged;
  ordered_json list = ordered_json::array();
  for (const auto& e : errors)
    list.push_back(ordered_json{{"row", e.row}, {"error", e.error}, {"name", e.name}, {"detail", e.detail}});
  out["errors"] = std::move(list);
  return out;
}

// A hand-written scanner in which at moves forward through the text and line counts physical
// lines, including those inside quoted fields. The row a,"b""c"d gives the two fields a and b"cd.
std::vector<CsvRecord> read_csv_records(std::string_view text, std::size_t max_records) {
  if (text.starts_with(UTF8_BOM)) text.remove_prefix(UTF8_BOM.size());
  std::vector<CsvRecord> records;
  std::size_t line = 1;
  std::size_t at = 0;
  const std::size_t n = text.size();
  // A line break (CRLF, LF or CR) at `at`: its length, or 0.
  auto line_break = [&](std::size_t pos) -> std::size_t {
    // Answering 0 at the end of the text lets callers test for a break without checking the bounds
    // first.
    if (pos >= n) return 0;
    if (text[pos] == '\n') return 1;
    // CRLF is taken as one break of length 2, so it advances the line count once.
    if (text[pos] == '\r') return pos + 1 < n && text[pos + 1] == '\n' ? 2 : 1;
    return 0;
  };
  while (at < n && records.size() < max_records) {
    if (const std::size_t br = line_break(at)) {  // an empty line gives no record
      at += br;
      ++line;
      continue;
    }
    CsvRecord record;
    // Stored before the fields are read, because a quoted field with breaks moves line on while
    // the record must keep its starting line.
    record.line = line;
    std::string field;
    while (true) {
      // A quote opens a quoted section just at the very start of a field; later in unquoted text,
      // as in 5" pipe, it is an ordinary character. A section that is never closed runs to the end
      // of the text.
      if (at < n && text[at] == '"') {
        ++at;
        while (at < n) {
          const char c = text[at];
          if (c == '"') {
            if (at + 1 < n && text[at + 1] == '"') {
              field += '"';
              at += 2;
              continue;
            }
            ++at;
            break;
          }
          if (const std::size_t br = line_break(at)) {
            field.append(text.substr(at, br));
            at += br;
            ++line;
            continue;
          }
          field += c;
          ++at;
        }
      }
      // Unquoted text, or what follows a closing quote, up to the separator.
      while (at < n && text[at] != ',' && !line_break(at)) field += text[at++];
      record.fields.push_back(std::move(field));
      field.clear();
      if (at < n && text[at] == ',') {
        // Going round again after a comma means a trailing one still yields a field: "a," gives
        // "a" and an empty text.
        ++at;
        continue;
      }
      break;
    }
    if (const std::size_t br = line_break(at)) {
      at += br;
      ++line;
    }
    records.push_back(std::move(record));
  }
  return records;
}

CsvImportResult import_companies_csv(std::string_view bytes, std::size_t max_rows) {
  if (!is_valid_utf8(bytes)) throw UserError("The CSV file is not UTF-8 text. Please save it as UTF-8 and try again.");
  // One record more than allowed is enough to refuse the file.
  const std::vector<CsvRecord> records = read_csv_records(bytes, max_rows >= SIZE_MAX - 2 ? SIZE_MAX : max_rows + 2);
  if (records.empty()) throw UserError("CSV file is empty or has no header row.");

  Columns columns;
  const auto& header = records.front().fields;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string name = trim_unicode(header[i]);
    for (std::size_t c = 0; c < COMPANY_CSV_COLUMNS.size(); ++c) {
      // Header names must match exactly apart from outer white space, so "Name" is not recognised.
      // When a column appears twice the first one counts, and unknown columns are left out of the
      // mapping.
      if (name == COMPANY_CSV_COLUMNS[c] && !columns.position[c]) columns.position[c] = i;
    }
  }
  if (!columns.of("name")) throw UserError("CSV is missing required column(s): name");
  if (records.size() - 1 > max_rows) {
    throw UserError("CSV contains too many rows. The maximum is " + with_thousands(static_cast<long long>(max_rows)) +
                    " companies.");
  }

  CsvImportResult result;
  // The change function works on a fresh copy under the catalog lock. Row refusals are caught
  // inside it; any other exception leaves it and so prevents the save.
  modify_companies([&](CompanyList& companies) {
    KeyIndex names;
    KeyIndex boards;
    for (std::size_t i = 0; i < companies.size(); ++i) {
      names.add(_normalize_name(company_text(companies[i], "name")), i);
      boards.add(board_key(companies[i]), i);
    }

    for (std::size_t r = 1; r < records.size(); ++r) {
      const CsvRecord& row = records[r];
      // Nothing means the file has no such column; an empty text means the cell is empty or the
      // row is too short to reach it.
      auto value = [&](std::string_view column) -> std::optional<std::string> {
        const auto position = columns.of(column);
        if (!position) return std::nullopt;
        return *position < row.fields.size() ? row.fields[*position] : std::string();
      };
      // The dereference relies on the check above that the header has a name column.
      const std::string name = collapse_whitespace(*value("name"));
      // The record under validation, to explain a refusal.
      std::optional<CompanyRecord> checking;
      try {
        // Covers all cells of the row, also those under unknown or missing headers, which are
        // named by their number counted from 1.
        for (std::size_t f = 0; f < row.fields.size(); ++f) {
          if (!has_control_character(row.fields[f])) continue;
          const std::string column = f < header.size() ? trim_unicode(header[f]) : std::string();
          const bool known =
              std::find(COMPANY_CSV_COLUMNS.begin(), COMPANY_CSV_COLUMNS.end(), column) != COMPANY_CSV_COLUMNS.end();
          throw UserError("The " + (known ? column + " field" : "field in column " + std::to_string(f + 1)) +
                          " must not contain control characters.");
        }
        if (name.empty()) throw UserError("Please enter a company name.");
        const std::string key = _normalize_name(name);
        const auto* matches = names.find(key);
        // Rows add a company just when the key is unknown, so several matches come from the stored
        // list, and the row cannot tell which of them it means.
        if (matches && matches->size() > 1) {
          throw UserError("The CSV company name matches multiple existing companies: '" + name +
                          "'. Resolve the duplicate company names before importing this row.");
        }

        ordered_json incoming = ordered_json::object();
        incoming["name"] = name;
        for (const std::string_view field : UPDATABLE_FIELDS) {
          const std::string given = trim_unicode(value(field).value_or(std::string()));
          incoming[std::string(field)] = field == "website" || field == "board_url" ? with_web_scheme(given) : given;
        }
        const bool row_excluded = excluded_text(value("excluded").value_or(std::string()));
        incoming["excluded"] = row_excluded;
        const CompanyRecord cleaned_incoming = _clean_company(incoming);

        if (!matches) {
          CompanyRecord added = cleaned_incoming;
          added["id"] = new_company_uuid();
          added["excluded"] = row_excluded;
          // Set right before validation and cleared right after it, so a refusal detail is built
          // for validation failures and not for a duplicate board.
          checking = added;
          _validate_company_taxonomy(added);
          checking.reset();
          if (auto owner = board_owner(boards, companies, board_key(added), std::nullopt)) {
            throw UserError("This job board is already assigned to " + *owner + ".");
          }
          const std::size_t position = companies.size();
          // Indexing the new company at once makes a later row with the same name update it
          // instead of adding it twice.
          names.add(key, position);
          boards.add(board_key(added), position);
          companies.push_back(std::move(added));
          ++result.added;
          continue;
        }

        const std::size_t position = matches->front();
        const CompanyRecord& stored = companies[position];
        CompanyRecord merged = stored;
        merged["name"] = name;
        for (const std::string_view field : UPDATABLE_FIELDS) {
          const std::string member(field);
          // A missing column or an empty cleaned value keeps what is stored, which is how the
          // import avoids clearing fields.
          if (columns.of(field) && !empty_value(cleaned_incoming[member])) merged[member] = cleaned_incoming[member];
        }
        CompanyRecord cleaned = _clean_company(merged);
        cleaned["id"] = company_text(stored, "id");
        // An import can set the exclusion but not lift it: stored true with "no" in the row stays
        // true.
        cleaned["excluded"] = record_excluded(stored) || row_excluded;
        checking = cleaned;
        _validate_company_taxonomy(cleaned);
        checking.reset();
        const std::string new_board = board_key(cleaned);
        if (auto owner = board_owner(boards, companies, new_board, position)) {
          throw UserError("This job board is already assigned to " + *owner + ".");
        }
        if (same_company(cleaned, stored)) {
          ++result.unchanged;
          continue;
        }
        // Must be read before the slot is overwritten, since stored refers to it. The name index
        // needs no such change because the company was found by the same name key.
        const std::string old_board = board_key(stored);
        if (old_board != new_board) {
          boards.remove(old_board, position);
          boards.add(new_board, position);
        }
        companies[position] = std::move(cleaned);
        ++result.updated;
      } catch (const UserError& error) {
        result.errors.push_back({row.line, error.what(), shown_name(*value("name")),
                                 checking ? refusal_detail(*checking, value) : std::string()});
      }
    }

    // Returning false when rows were just unchanged or refused skips both the backup and the save.
    if (result.added == 0 && result.updated == 0) return false;
    sort_companies_by_name(companies);
    return true;
  });
  return result;
}

}  // namespace bw
