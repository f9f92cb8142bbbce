// The company catalog: companies.json in the user's data folder, seeded from
// the shipped config/companies.default.json. Records are JSON objects; those
// written here hold exactly COMPANY_FIELDS in order, shipped ones keep theirs
// until edited.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json_text.h"

namespace bw {

inline constexpr std::array<std::string_view, 8> COMPANY_FIELDS{
    "id", "name", "excluded", "website", "industry_category", "type", "board_type", "board_url"};

// The longest texts a company record takes, in characters: a name as long as
// any real company's, an address as long as browsers reliably handle, and the
// choice fields' longest canonical value with room to spare.
inline constexpr std::size_t COMPANY_NAME_MAX_CHARS = 200;
inline constexpr std::size_t COMPANY_ADDRESS_MAX_CHARS = 2000;
inline constexpr std::size_t COMPANY_CHOICE_MAX_CHARS = 100;

using CompanyRecord = ordered_json;
using CompanyList = std::vector<CompanyRecord>;

// ---- Reading -------------------------------------------------------------

// The valid records (ids in canonical form). Cached per process by the file's
// (mtime ns, size); the shared list is never changed in place. Throws UserError
// "We couldn't find your company list. Please try again." when the file is
// missing, nlohmann::json::parse_error on bad JSON, std::runtime_error when the
// top level is not an array.
std::shared_ptr<const CompanyList> load_companies();

// The record with this exact id, if any.
std::optional<CompanyRecord> find_company(const CompanyList& companies, std::string_view company_id);

// Text of a member that is a string; empty otherwise.
std::string company_text(const CompanyRecord& record, std::string_view field);

// Blank id: false. With excluded_ids: membership. Otherwise the record's
// "excluded" (missing: false); throws UserError "Company UUID '<id>' was not
// found." when there is no such record.
bool is_company_excluded(std::string_view company_id, const std::set<std::string>* excluded_ids = nullptr);
bool is_company_excluded(std::string_view company_id, const std::set<std::string>& excluded_ids);

// ---- Writing -------------------------------------------------------------
// Every writer below takes the catalog lock (a FileLock on companies.json)
// for its whole load-change-save, so writers in different processes take
// turns and none undoes another's change. The lock is not re-entrant: do not
// call one writer from inside another's change function.

// Writes the whole list atomically and caches it. Throws UserError
// "Companies must be a list." when value is not an array. Takes no lock:
// callers outside this file should use modify_companies.
void save_companies(const ordered_json& value);
void save_companies(const CompanyList& companies);

// Copy of companies.json in company_backups (three newest kept), or nothing
// when there is no file.
std::optional<std::filesystem::path> backup_companies();

// Under the catalog lock: loads a fresh copy, runs change on it, and when
// change returns true backs up the file and saves the copy (not re-sorted).
// Exceptions from change propagate and nothing is written. Returns whether it
// saved.
bool modify_companies(const std::function<bool(CompanyList& companies)>& change);

// Validates and adds a company with a new random v4 UUID, excluded false;
// returns the saved record. Throws UserError with the validation or duplicate
// sentence.
CompanyRecord add_company(const ordered_json& record);

// Partial change of one company (id kept); returns the saved record. Throws
// UserError "Company was not found." and the validation/duplicate sentences.
// Scanners' board replacement and exclusion go through here.
CompanyRecord update_company(std::string_view company_id, const ordered_json& changes);

// Replaces the user's catalog by the shipped text (after a backup). Throws
// UserError "We couldn't find the original company list. Please try again."
void restore_default_companies();

// The server's start: restores the shipped catalog when companies.json is
// missing (checked under the catalog lock); returns whether it did. Throws
// like restore_default_companies.
bool restore_companies_if_missing();

// Merges the shipped catalog into the user's: shipped data wins except for
// "excluded"; additions appended. Throws UserError when the shipped file is
// missing, std::runtime_error for a malformed shipped file or duplicate UUIDs
// in the user's file (and anything load_companies throws).
void reconcile_default_companies();

// ---- Shared with the CSV import -------------------------------------------

// Canonical lower-case 8-4-4-4-12 form. Throws UserError "Company is missing
// its stable UUID." or "Company has an invalid stable UUID: '<value>'".
std::string _normalize_company_id_value(const ordered_json& value);
std::string _normalize_company_id(std::string_view value);

// Duplicate-detection keys.
std::string _normalize_name(std::string_view name);
std::string _normalize_board_url(std::string_view url);
// The duplicate-detection key of a record's board: the normalised board URL,
// or for board types with a written-back form that form folded (Workday sites
// differing only in case are one board).
std::string _company_board_key(const CompanyRecord& record);

// Name with inner white space collapsed to single blanks and trimmed.
std::string collapse_whitespace(std::string_view text);

// What the user typed for an address, trimmed; a bare host such as
// "northwind.example" or "northwind.example/jobs" gets "https://" in front,
// since people copy addresses without their scheme. Anything else, including
// other schemes, comes back unchanged for the cleaning to judge.
std::string with_web_scheme(std::string_view typed);

// A new random version 4 UUID in canonical form (OpenSSL RAND_bytes).
std::string new_company_uuid();

// Cleans a record for add, update and import: the eight fields in order, name
// collapsed, addresses http(s) only, taxonomy values canonical when matched,
// board_type trimmed and lower-cased. Throws UserError.
CompanyRecord _clean_company(const ordered_json& record);

// Refuses (UserError) a record whose text fields are longer than their limit
// or hold a control character, naming the field. _clean_company runs it first.
void _check_company_texts(const ordered_json& record);

// Throws UserError with the first failing rule's sentence.
void _validate_company_taxonomy(const CompanyRecord& record);

// The name of the first other company (skipping skip_id) with the same board
// key; nothing when none, when the board is empty, or the owner's name is blank.
std::optional<std::string> _company_duplicate_board_owner(const CompanyRecord& record, const CompanyList& companies,
                                                          std::string_view skip_id = {});

// Sorts by case-folded name (stable).
void sort_companies_by_name(CompanyList& companies);

// Forget the per-process cache (tests).
void clear_company_cache();

}  // namespace bw
