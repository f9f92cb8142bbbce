/*
 * Keeps the user's company list in one JSON file: reads it through a process-wide cache, cleans
 * and checks records, and writes changes back. Readers get a shared immutable snapshot from
 * load_companies, reused while the file's fingerprint stays the same. Edits run through
 * modify_companies, which takes the file lock, reads the file afresh, lets a callback change a
 * private copy, then backs up and writes. A record to add or update is cleaned, validated, then
 * compared with the others by name key and board key. Restoring and reconciling bring in the
 * shipped list under the same lock.
 */
#include "companies/catalog.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "ats/board_urls.h"
#include "ats/registry.h"
#include "companies/taxonomy.h"
#include "foundation/atomic_write.h"
#include "foundation/digest.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "normalize/external_url.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

constexpr const char* LIST_MISSING = "We couldn't find your company list. Please try again.";
constexpr const char* DEFAULT_MISSING = "We couldn't find the original company list. Please try again.";

// (mtime ns, size) as the cache key; the inode is added because an atomic
// replace always makes a new file, and coarse file-system clocks can give two
// quick writes of equal size the same modification time.
struct Fingerprint {
  long long mtime_ns = 0;
  long long size = 0;
  unsigned long long inode = 0;
  bool operator==(const Fingerprint&) const = default;
};

// Gives nothing when stat fails, and callers then neither use nor fill the cache. Seconds are
// widened before the multiplication: 5 s and 7 ns give 5,000,000,007.
std::optional<Fingerprint> fingerprint_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Fingerprint{static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec,
                     static_cast<long long>(st.st_size), static_cast<unsigned long long>(st.st_ino)};
}

// The mutex guards the other three members, which belong together: the list was read from this
// path at this fingerprint. The list is const and shared, so a reader can go on using its snapshot
// after a write has put another one here.
struct Cache {
  std::mutex mutex;
  std::optional<Fingerprint> fingerprint;
  fs::path path;
  std::shared_ptr<const CompanyList> companies;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

// Called once the file is written, so the next load_companies finds an equal fingerprint and skips
// the parse. If the file cannot be examined, the list is dropped too and the next load goes to
// disk.
void remember(const fs::path& path, std::shared_ptr<const CompanyList> companies) {
  const auto fingerprint = fingerprint_of(path);
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.path = path;
  c.fingerprint = fingerprint;
  c.companies = fingerprint ? std::move(companies) : nullptr;
}

void forget() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.fingerprint.reset();
  c.companies.reset();
}

std::string read_file_bytes(const fs::path& path) {
  // Cleared so that an older error number is not reported for this open; EIO is used when the
  // stream fails without setting one.
  errno = 0;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::system_error(errno ? errno : EIO, std::generic_category(), "Could not read " + path.string());
  std::string data;
  // The stream was opened at its end, so this position is the file's size. An empty file skips the
  // read and gives empty text.
  const std::streamoff size = in.tellg();
  if (size > 0) {
    data.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(data.data(), size);
  }
  // A count below the measured size means the file got shorter during the read. Throwing keeps
  // half a document from reaching the parser or a restore.
  if (in.bad() || (size > 0 && in.gcount() != size)) {
    throw std::system_error(EIO, std::generic_category(), "Could not read " + path.string());
  }
  return data;
}

// The type name users of the original tool saw in this message.
std::string json_type_name(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::object:
      return "dict";
    case ordered_json::value_t::string:
      return "str";
    case ordered_json::value_t::boolean:
      return "bool";
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
      return "int";
    case ordered_json::value_t::number_float:
      return "float";
    case ordered_json::value_t::null:
      return "NoneType";
    default:
      return value.type_name();
  }
}

// The member's text when it is a string, without copying it.
const std::string* text_member(const CompanyRecord& record, std::string_view field) {
  // The pointer leads into the record, so it is valid only while the record lives unchanged. Null
  // covers a missing field, a non-string value and a record that is not an object.
  if (!record.is_object()) return nullptr;
  for (const auto& [key, value] : record.items()) {
    if (key == field) return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
  }
  return nullptr;
}

// Reads and validates companies.json without the cache.
CompanyList read_companies(const fs::path& path) {
  // Broken JSON or a document that is not a list fails the whole read, while a bad record inside
  // the list is logged and left out.
  ordered_json document = ordered_json::parse(read_file_bytes(path));
  if (!document.is_array()) {
    throw std::runtime_error("Expected companies.json to contain a JSON list, got " + json_type_name(document));
  }
  Logger& log = get_logger(LogChannel::APP);
  CompanyList companies;
  companies.reserve(document.size());
  std::size_t index = 0;
  for (auto& element : document) {
    if (!element.is_object()) {
      log.warning("Skipping invalid company record at index " + std::to_string(index) + ".");
      ++index;
      continue;
    }
    try {
      const auto id_it = element.find("id");
      // A missing id is passed on as null and so gets the same refusal as an explicit null. The
      // normalised id is stored back, which lets later look-ups compare plain text.
      std::string id = _normalize_company_id_value(id_it == element.end() ? ordered_json() : *id_it);
      element["id"] = std::move(id);
      companies.push_back(std::move(element));
    } catch (const UserError& e) {
      // The id is refused before the element is moved from, so its name can still be read here.
      const std::string name = trim_unicode(company_text(element, "name"));
      if (!name.empty()) {
        log.warning("Skipping company '" + name + "': " + e.what());
      } else {
        log.warning("Skipping company record at index " + std::to_string(index) + ": " + e.what());
      }
    }
    ++index;
  }
  return companies;
}

// Reads the file again, ignoring the cache; the result becomes the cached
// list only when the file did not change while it was read.
std::shared_ptr<const CompanyList> load_fresh() {
  const fs::path path = paths().COMPANIES_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) throw UserError(LIST_MISSING, ErrorKind::not_found);
  // The fingerprints before and after the read must agree. Otherwise an older text could be stored
  // under a newer fingerprint, and load_companies would keep serving it. The caller gets the list
  // in either case.
  const auto before = fingerprint_of(path);
  auto companies = std::make_shared<const CompanyList>(read_companies(path));
  if (before && fingerprint_of(path) == before) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.path = path;
    c.fingerprint = before;
    c.companies = companies;
  }
  return companies;
}

// Writes the list and makes it the cached one.
void write_companies(CompanyList companies) {
  // The records move into the document for the dump and back out again.
  ordered_json array(ordered_json::value_t::array);
  // Swapping hands over the whole vector without copying a record. The text must be finished
  // before the swap back, which leaves the array empty again.
  array.get_ref<ordered_json::array_t&>().swap(companies);
  const std::string text = dump_document(array);
  array.get_ref<ordered_json::array_t&>().swap(companies);
  const fs::path path = paths().COMPANIES_FILE;
  atomic_write_text(path, text);
  // Reached only when the write succeeded. If it throws, the cache still pairs the former list
  // with its former fingerprint.
  remember(path, std::make_shared<const CompanyList>(std::move(companies)));
}

// Null, false, 0 and empty text count as not excluded. Other text counts as excluded, even "no",
// and so does a list or an object, empty or not.
bool excluded_truth(const ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return true;
}

std::string id_of(const CompanyRecord& record) { return company_text(record, "id"); }

bool has_id(const CompanyRecord& record, std::string_view id) {
  // A record without a text id is treated as having an empty one, so it matches an empty id and
  // nothing else.
  const std::string* text = text_member(record, "id");
  return text ? *text == id : id.empty();
}

// Restore under a lock the caller holds.
void restore_locked() {
  const fs::path shipped = paths().COMPANIES_DEFAULT_FILE;
  std::error_code ec;
  if (!fs::exists(shipped, ec)) throw UserError(DEFAULT_MISSING, ErrorKind::internal);
  // Read before anything is touched, so an unreadable default leaves the user's file and the cache
  // as they were. The backup has to precede the overwrite. The cache is emptied rather than
  // filled, so the next load parses and normalises the restored file.
  const std::string text = read_file_bytes(shipped);
  backup_companies();
  forget();
  atomic_write_text(paths().COMPANIES_FILE, text);
}

bool same_fields(const ordered_json& a, const ordered_json& b) {
  // Member order does not make two records differ.
  return json(a) == json(b);
}

}  // namespace

// ---- Identity ---------------------------------------------------------------

std::string _normalize_company_id(std::string_view value) {
  // Brings the accepted spellings of a UUID to one lower-case form, so ids can be compared as
  // text. "{urn:uuid:ABCDEF00-1111-2222-3333-444444444444}" loses its markers, then the outer
  // braces, then the hyphens; the 32 hex digits left are checked, lowered and cut into groups of
  // 8, 4, 4, 4 and 12. Where the hyphens stood in the input does not matter.
  const std::string trimmed = trim_unicode(value);
  if (trimmed.empty()) throw UserError("Company is missing its stable UUID.");
  std::string hex = trimmed;
  for (const std::string_view marker : {std::string_view("urn:"), std::string_view("uuid:")}) {
    for (std::size_t at; (at = hex.find(marker)) != std::string::npos;) hex.erase(at, marker.size());
  }
  const std::size_t first = hex.find_first_not_of("{}");
  // Text made of braces alone has no first character to keep; it becomes empty and fails the
  // length check below.
  hex = first == std::string::npos ? std::string() : hex.substr(first, hex.find_last_not_of("{}") - first + 1);
  std::erase(hex, '-');
  const bool valid = hex.size() == 32 && std::all_of(hex.begin(), hex.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                     });
  if (!valid) throw UserError("Company has an invalid stable UUID: '" + trimmed + "'");
  hex = to_lower_ascii(hex);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string _normalize_company_id_value(const ordered_json& value) {
  if (value.is_null()) return _normalize_company_id(std::string_view());
  if (value.is_string()) return _normalize_company_id(value.get_ref<const std::string&>());
  // Other types are judged by their JSON text, so an id of 12 is refused with '12' in the message.
  return _normalize_company_id(value.dump());
}

std::string with_web_scheme(std::string_view typed) {
  const std::string text = trim_unicode(typed);
  const std::size_t host_end = std::min(text.find_first_of("/?#"), text.size());
  std::string_view host = std::string_view(text).substr(0, host_end);
  // "host:8080" is a port; "mailto:x" or "javascript:x" is another scheme.
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return text;
    host = host.substr(0, colon);
  }
  if (host.empty()) return text;
  const bool host_characters = std::all_of(host.begin(), host.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters, which lets host names in other
    // scripts through.
    return byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
  const bool dotted = host.find('.') != std::string_view::npos && host.front() != '.' && host.back() != '.';
  if (!host_characters || !dotted) return text;
  return "https://" + text;
}

std::string collapse_whitespace(std::string_view text) {
  // Splits on Unicode white space, as names pasted into forms may hold it.
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  std::string out;
  bool pending_blank = false;
  for (int32_t at = 0; at < length;) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(s, at, length, c);
    // Codes 0x1c to 0x1f are control separators outside Unicode's white-space property, so they
    // are named here. A negative c marks malformed UTF-8, whose bytes are copied as they are.
    if (c >= 0 && (u_isUWhiteSpace(c) || (c >= 0x1c && c <= 0x1f))) {
      // The blank is noted here and written before the next visible character, so runs at either
      // end vanish: "  Acme   Ltd " becomes "Acme Ltd".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out.append(text.substr(start, at - start));
  }
  return out;
}

std::string _normalize_name(std::string_view name) {
  static const std::array<std::string_view, 12> SUFFIXES{
      "co", "lp", "inc", "llc", "llp", "ltd", "plc", "corp", "company", "limited", "corporation", "incorporated"};
  // Makes the key under which two names count as the same company. "Acme, Inc." folds to "acme,
  // inc.", its comma and full stop become blanks, and the final "inc" is dropped, leaving "acme".
  // Stacked endings such as "Co Ltd" go one by one, but an ending in the middle of a name stays.
  std::string folded = casefold(collapse_whitespace(name));
  std::replace(folded.begin(), folded.end(), ',', ' ');
  std::replace(folded.begin(), folded.end(), '.', ' ');
  std::vector<std::string> words = split(collapse_whitespace(folded), ' ');
  std::erase_if(words, [](const std::string& w) { return w.empty(); });
  while (!words.empty() && std::find(SUFFIXES.begin(), SUFFIXES.end(), words.back()) != SUFFIXES.end()) {
    words.pop_back();
  }
  return join(words, " ");
}

std::string _normalize_board_url(std::string_view url) {
  std::string_view rest = url;
  std::string scheme;
  const std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    const auto candidate = rest.substr(0, colon);
    if (std::all_of(candidate.begin(), candidate.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        })) {
      scheme = to_lower_ascii(candidate);
      rest.remove_prefix(colon + 1);
    }
  }
  std::string host;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    host = to_lower_ascii(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  while (path.ends_with('/')) path.remove_suffix(1);
  // Without this an empty address would give "://", and companies without a board address would
  // share a key. _company_duplicate_board_owner reads the empty key as "no board".
  if (scheme.empty() && host.empty() && path.empty()) return {};
  return scheme + "://" + host + std::string(path);
}

std::string new_company_uuid() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("The random number generator failed.");
  // The upper bits of bytes 6 and 8 are fixed and the lower ones stay random: 0xAB becomes 0x4B in
  // byte 6, and 0xFF becomes 0xBF in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // These hyphens give the same lower-case grouping as _normalize_company_id, so a new id reads
    // back unchanged.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

// ---- Records ----------------------------------------------------------------

std::string company_text(const CompanyRecord& record, std::string_view field) {
  const std::string* text = text_member(record, field);
  return text ? *text : std::string();
}

std::optional<CompanyRecord> find_company(const CompanyList& companies, std::string_view company_id) {
  for (const auto& record : companies) {
    if (has_id(record, company_id)) return record;
  }
  return std::nullopt;
}

void _check_company_texts(const ordered_json& record) {
  struct Limit {
    const char* field;
    const char* label;
    std::size_t max_characters;
  };
  static constexpr Limit LIMITS[] = {
      {"name", "The company name", COMPANY_NAME_MAX_CHARS},
      {"website", "The company website", COMPANY_ADDRESS_MAX_CHARS},
      {"industry_category", "The industry", COMPANY_CHOICE_MAX_CHARS},
      {"type", "The company type", COMPANY_CHOICE_MAX_CHARS},
      {"board_type", "The job board type", COMPANY_CHOICE_MAX_CHARS},
      {"board_url", "The job board URL", COMPANY_ADDRESS_MAX_CHARS},
  };
  if (!record.is_object()) return;
  for (const auto& limit : LIMITS) {
    const auto it = record.find(limit.field);
    // Missing fields and values of another type pass here; _clean_company and
    // _validate_company_taxonomy deal with them.
    if (it == record.end() || !it->is_string()) continue;
    const std::string& text = it->get_ref<const std::string&>();
    if (character_count(text) > limit.max_characters) {
      throw UserError(std::string(limit.label) + " must be at most " +
                      with_thousands(static_cast<long long>(limit.max_characters)) + " characters long.");
    }
    if (has_control_character(text)) {
      throw UserError(std::string(limit.label) + " must not contain control characters.");
    }
  }
}

CompanyRecord _clean_company(const ordered_json& record) {
  // Builds a new record with a fixed set and order of fields; members under other names are
  // dropped. An empty name or a malformed id stops it, but other doubtful values are left for
  // _validate_company_taxonomy: a refused address becomes null, and an unmatched industry or type
  // stays as given.
  if (!record.is_object()) throw UserError("Company must be a dictionary.");
  _check_company_texts(record);
  auto member = [&](const char* field) -> ordered_json {
    const auto it = record.find(field);
    return it == record.end() ? ordered_json() : *it;
  };
  auto text_of = [](const ordered_json& value) -> std::string {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
  };
  auto address = [&](const char* field) -> ordered_json {
    const ordered_json value = member(field);
    if (!value.is_string()) return nullptr;
    const auto safe = safe_external_url(value.get_ref<const std::string&>());
    return safe ? ordered_json(*safe) : ordered_json();
  };
  auto taxonomy = [&](const char* field, TaxonomyMatch (*normalize)(std::optional<std::string_view>)) {
    const ordered_json value = member(field);
    if (!value.is_string()) return value;
    const TaxonomyMatch match = normalize(value.get_ref<const std::string&>());
    return match.matched() ? ordered_json(match.value) : value;
  };

  const std::string name = collapse_whitespace(text_of(member("name")));
  if (name.empty()) throw UserError("Please enter a company name.");
  ordered_json id = member("id");
  const std::string id_text = trim_unicode(text_of(id));
  // A blank or missing id passes, since a new company has none yet; add_company assigns one after
  // cleaning.
  if (!id_text.empty()) id = _normalize_company_id(id_text);

  CompanyRecord cleaned = ordered_json::object();
  cleaned["id"] = id;
  cleaned["name"] = name;
  // Carried over unconverted, and null when missing. add_company and update_company turn it into a
  // boolean afterwards.
  cleaned["excluded"] = member("excluded");
  cleaned["website"] = address("website");
  cleaned["industry_category"] = taxonomy("industry_category", &normalize_industry);
  cleaned["type"] = taxonomy("type", &normalize_company_type);
  cleaned["board_type"] = to_lower_ascii(trim_unicode(text_of(member("board_type"))));
  cleaned["board_url"] = address("board_url");
  const std::string board_type = cleaned["board_type"].get<std::string>();
  // For these types the address is stored in its written-back form. If there is none, the address
  // stays as it is and validation refuses it.
  if (ats::has_written_back_form(board_type) && cleaned["board_url"].is_string()) {
    if (auto written = ats::written_back_board_url(board_type, cleaned["board_url"].get<std::string>())) {
      cleaned["board_url"] = *written;
    }
  }
  return cleaned;
}

void _validate_company_taxonomy(const CompanyRecord& record) {
  // Expects a record from _clean_company: a null address reads as empty text here and so draws the
  // "Please enter" message. The first problem found is thrown, so the user sees one at a time.
  auto text = [&](const char* field) { return company_text(record, field); };
  if (text("website").empty()) throw UserError("Please enter a company website.");
  if (!is_industry_category(text("industry_category"))) throw UserError("Please select a valid industry.");
  if (!is_company_type(text("type"))) throw UserError("Please select a valid company type.");
  if (!is_source_key(text("board_type"))) throw UserError("Please select a valid job board.");
  if (text("board_url").empty()) throw UserError("Please enter the job board URL.");
  const std::string board_type = text("board_type");
  if (ats::has_written_back_form(board_type) && !ats::written_back_board_url(board_type, text("board_url"))) {
    throw UserError(ats::refused_board_url_message(board_type));
  }
}

std::string _company_board_key(const CompanyRecord& record) {
  const std::string board_type = company_text(record, "board_type");
  const std::string url = company_text(record, "board_url");
  // A written-back address is lowered as a whole, so case does not tell two such boards apart.
  // Other addresses keep the case of their path in the key.
  if (ats::has_written_back_form(board_type)) {
    if (auto written = ats::written_back_board_url(board_type, url)) return to_lower_ascii(*written);
  }
  return _normalize_board_url(url);
}

std::optional<std::string> _company_duplicate_board_owner(const CompanyRecord& record, const CompanyList& companies,
                                                          std::string_view skip_id) {
  const std::string key = _company_board_key(record);
  if (key.empty()) return std::nullopt;
  for (const auto& other : companies) {
    // An update passes its own id, or the company would be reported as the owner of its own board.
    // The empty test is needed because has_id matches records without an id against an empty one.
    if (!skip_id.empty() && has_id(other, skip_id)) continue;
    if (_company_board_key(other) != key) continue;
    const std::string owner = trim_unicode(company_text(other, "name"));
    if (owner.empty()) continue;
    return owner;
  }
  return std::nullopt;
}

void sort_companies_by_name(CompanyList& companies) {
  // Names are folded once per record instead of in each comparison, and the sort moves small key
  // and index pairs rather than records. Equal keys keep their former order.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(companies.size());
  for (std::size_t i = 0; i < companies.size(); ++i) keys.emplace_back(casefold(company_text(companies[i], "name")), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  CompanyList sorted;
  sorted.reserve(companies.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(companies[index]));
  companies = std::move(sorted);
}

// ---- Reading ----------------------------------------------------------------

std::shared_ptr<const CompanyList> load_companies() {
  const fs::path path = paths().COMPANIES_FILE;
  const auto fingerprint = fingerprint_of(path);
  if (fingerprint) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    // The lock ends with this block, before load_fresh locks the same mutex. std::mutex is not
    // recursive, so holding it across that call would deadlock.
    if (c.companies && c.fingerprint == fingerprint && c.path == path) return c.companies;
  }
  return load_fresh();
}

bool is_company_excluded(std::string_view company_id, const std::set<std::string>* excluded_ids) {
  const std::string id = trim_unicode(company_id);
  if (id.empty()) return false;
  // With a set at hand the catalog is not read, and an unknown id simply counts as not excluded.
  // Without one, an unknown id throws below.
  if (excluded_ids) return excluded_ids->contains(id);
  const auto companies = load_companies();
  for (const auto& record : *companies) {
    if (!has_id(record, id)) continue;
    const auto it = record.find("excluded");
    return it != record.end() && json_truth(*it);
  }
  throw UserError("Company UUID '" + id + "' was not found.", ErrorKind::not_found);
}

bool is_company_excluded(std::string_view company_id, const std::set<std::string>& excluded_ids) {
  return is_company_excluded(company_id, &excluded_ids);
}

void clear_company_cache() { forget(); }

// ---- Writing ----------------------------------------------------------------

void save_companies(const ordered_json& value) {
  // Neither overload takes the file lock or makes a backup itself; a read, change and write that
  // belong together go through modify_companies.
  if (!value.is_array()) throw UserError("Companies must be a list.");
  write_companies(CompanyList(value.begin(), value.end()));
}

void save_companies(const CompanyList& companies) { write_companies(companies); }

std::optional<fs::path> backup_companies() {
  return backup_file(paths().COMPANIES_FILE, paths().COMPANY_BACKUP_DIR, "companies_", ".json");
}

bool modify_companies(const std::function<bool(CompanyList& companies)>& change) {
  FileLock lock(paths().COMPANIES_FILE);
  // Under the lock the file is always read again: the cache's fingerprint
  // cannot rule out a write by another process within one clock tick.
  const fs::path path = paths().COMPANIES_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) throw UserError(LIST_MISSING, ErrorKind::not_found);
  CompanyList companies = read_companies(path);
  // If the callback returns false or throws, nothing has been backed up or written and the cache
  // is untouched. The backup comes before the write, while the file still holds the old list.
  if (!change(companies)) return false;
  backup_companies();
  write_companies(std::move(companies));
  return true;
}

CompanyRecord add_company(const ordered_json& record) {
  CompanyRecord saved;
  modify_companies([&](CompanyList& companies) {
    // Cleaning and checks run inside the callback and so under the lock, which keeps another lock
    // holder from storing the same name or board between check and write.
    CompanyRecord cleaned = _clean_company(record);
    _validate_company_taxonomy(cleaned);
    // Set after cleaning, so a well-formed id or an exclusion in the input is overwritten.
    cleaned["id"] = new_company_uuid();
    cleaned["excluded"] = false;
    const std::string key = _normalize_name(company_text(cleaned, "name"));
    for (const auto& other : companies) {
      if (_normalize_name(company_text(other, "name")) == key) {
        throw UserError("A company named '" + company_text(cleaned, "name") + "' is already in your list.",
                        ErrorKind::conflict);
      }
    }
    if (auto owner = _company_duplicate_board_owner(cleaned, companies)) {
      throw UserError("This job board is already assigned to " + *owner + ".", ErrorKind::conflict);
    }
    companies.push_back(cleaned);
    sort_companies_by_name(companies);
    saved = std::move(cleaned);
    return true;
  });
  return saved;
}

CompanyRecord update_company(std::string_view company_id, const ordered_json& changes) {
  if (!changes.is_object()) throw UserError("Company changes must be a dictionary.");
  CompanyRecord saved;
  modify_companies([&](CompanyList& companies) {
    const auto existing =
        std::find_if(companies.begin(), companies.end(), [&](const CompanyRecord& r) { return has_id(r, company_id); });
    if (existing == companies.end()) throw UserError("Company was not found.", ErrorKind::not_found);
    const std::string id = id_of(*existing);

    CompanyRecord merged = *existing;
    for (auto it = changes.begin(); it != changes.end(); ++it) merged[it.key()] = it.value();
    // Putting the stored id back before cleaning keeps an id among the changes from being refused
    // or adopted.
    merged["id"] = id;
    CompanyRecord cleaned = _clean_company(merged);
    cleaned["id"] = id;
    cleaned["excluded"] = excluded_truth(cleaned["excluded"]);
    _validate_company_taxonomy(cleaned);

    const std::string new_key = _normalize_name(company_text(cleaned, "name"));
    // Other names are compared only when this company's key changes, so a company whose name
    // already clashes can still have its other fields edited. Renaming "Acme" to "Acme Inc." keeps
    // the key "acme" and skips the loop.
    if (new_key != _normalize_name(company_text(*existing, "name"))) {
      for (const auto& other : companies) {
        if (id_of(other) != id && _normalize_name(company_text(other, "name")) == new_key) {
          throw UserError("A company named '" + company_text(cleaned, "name") + "' is already in your list.",
                          ErrorKind::conflict);
        }
      }
    }
    if (auto owner = _company_duplicate_board_owner(cleaned, companies, id)) {
      throw UserError("This job board is already assigned to " + *owner + ".", ErrorKind::conflict);
    }
    *existing = cleaned;
    // The iterator points into the list, so the record must be replaced before sorting moves the
    // records to new storage.
    sort_companies_by_name(companies);
    saved = std::move(cleaned);
    return true;
  });
  return saved;
}

void restore_default_companies() {
  FileLock lock(paths().COMPANIES_FILE);
  restore_locked();
}

bool restore_companies_if_missing() {
  FileLock lock(paths().COMPANIES_FILE);
  std::error_code ec;
  // Tested under the lock, so a list written by an earlier lock holder is not overwritten.
  if (fs::exists(paths().COMPANIES_FILE, ec)) return false;
  restore_locked();
  return true;
}

void reconcile_default_companies() {
  // Merges the shipped list into the user's by UUID. A shipped record replaces the stored one
  // except for its exclusion, unknown ones are appended without sorting, and companies the shipped
  // list lacks stay.
  Logger& log = get_logger(LogChannel::APP);
  FileLock lock(paths().COMPANIES_FILE);
  const fs::path shipped_path = paths().COMPANIES_DEFAULT_FILE;
  const fs::path user_path = paths().COMPANIES_FILE;
  std::error_code ec;
  if (!fs::exists(shipped_path, ec)) throw UserError(DEFAULT_MISSING, ErrorKind::internal);
  if (!fs::exists(user_path, ec)) {
    restore_locked();
    return;
  }
  const std::string shipped_bytes = read_file_bytes(shipped_path);
  if (sha256_hex(shipped_bytes) == sha256_hex(read_file_bytes(user_path))) {
    log.info("Company catalog already matches shipped default; skipping reconciliation.");
    return;
  }
  const ordered_json shipped = ordered_json::parse(shipped_bytes);
  if (!shipped.is_array()) {
    throw std::runtime_error("Expected companies.default.json to contain a JSON list, got " + json_type_name(shipped));
  }

  CompanyList companies = read_companies(user_path);
  std::unordered_map<std::string, std::size_t> by_id;
  for (std::size_t i = 0; i < companies.size(); ++i) {
    // The merge needs one place per id. With two records under the same id it could not tell which
    // to replace, so it stops before anything is written.
    if (!by_id.emplace(id_of(companies[i]), i).second) {
      throw std::runtime_error("Duplicate company UUID found in companies.json: " + id_of(companies[i]));
    }
  }

  CompanyList additions;
  std::size_t updated = 0;
  for (const auto& element : shipped) {
    // A bad record in the user's file is skipped by read_companies, but one in the shipped list
    // ends the merge here, before any write.
    if (!element.is_object()) throw std::runtime_error("The shipped company list contains an invalid company record.");
    const auto id_it = element.find("id");
    const std::string id = _normalize_company_id_value(id_it == element.end() ? ordered_json() : *id_it);
    CompanyRecord candidate = element;
    candidate["id"] = id;
    const auto found = by_id.find(id);
    if (found == by_id.end()) {
      additions.push_back(std::move(candidate));
      continue;
    }
    // This reference stays valid because new records gather in a separate list, and companies does
    // not grow until the loop is over.
    CompanyRecord& current = companies[found->second];
    const auto excluded = current.find("excluded");
    // The user's own choice is put in before the comparison. Otherwise an excluded company would
    // look changed and the merge would undo the exclusion.
    candidate["excluded"] = excluded != current.end() && json_truth(*excluded);
    if (!same_fields(candidate, current)) {
      current = std::move(candidate);
      ++updated;
    }
  }
  if (additions.empty() && updated == 0) {
    log.info("Company catalog already matches shipped data; no merge needed.");
    return;
  }
  // Counted before the additions are appended: 50 records with 3 updated give 47 preserved, the
  // user's own companies included.
  const std::size_t preserved = companies.size() - updated;
  const std::size_t added = additions.size();
  for (auto& record : additions) companies.push_back(std::move(record));
  backup_companies();
  write_companies(std::move(companies));
  log.info("Company catalog reconciled: " + std::to_string(added) + " added, " + std::to_string(updated) +
           " updated, " + std::to_string(preserved) + " preserved.");
}

}  // namespace bw
