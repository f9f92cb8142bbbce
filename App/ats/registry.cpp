/*
 * Answers which job-board providers exist and which are switched on. The provider table is fixed
 * at compile time, while the switches are read from disk on each load: shipped defaults first,
 * then the user's copy on top. A problem with the defaults is thrown to the caller, whereas a
 * problem with the user's copy is logged and the defaults are used. Saving writes the user's copy
 * back, and reconciliation adds members that the defaults have gained. No switch state is held in
 * memory between calls.
 */
#include "ats/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "foundation/atomic_write.h"
#include "foundation/digest.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/time_util.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

constexpr const char* DEFAULT_MISSING = "config/sources.default.json was not found.";

// Reads the whole file; nothing with the error text when the OS refuses.
std::optional<std::string> read_bytes(const fs::path& path, std::string& error) {
  std::error_code ec;
  // Refused up front because opening a directory as a stream can succeed on some platforms and
  // fail only at the first read.
  if (fs::is_directory(path, ec)) {
    error = std::strerror(EISDIR);
    return std::nullopt;
  }
  // Cleared so that an error left by an earlier call is not reported for this file; EIO stands in
  // when the failed open sets no code.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno ? errno : EIO);
    return std::nullopt;
  }
  try {
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // End of file also stops the iterators, so bad() is what tells a read error from a complete
    // read.
    if (!in.bad()) return data;
    error = std::strerror(errno ? errno : EIO);
  } catch (const std::ios_base::failure& e) {  // the stream reports a failed read(2) this way
    error = e.code().message();
  }
  return std::nullopt;
}

// Fills %s and %d from left to right with ready-made text, so "%s: %d" with "a" and "3" gives "a:
// 3". Inserted text is not scanned again, which lets paths and error messages contain percent
// signs. A placeholder without an argument left is copied as it stands.
std::string format(const char* pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && arg != args.end()) {
      out += *arg++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Eight digits, an underscore and six digits in local time, which fits the buffer with room to
// spare.
std::string broken_stamp() {
  const std::tm tm = to_local_tm(now_utc());
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &tm);
  return buffer;
}

// The user's copy: nothing when unreadable or broken (a broken copy is moved
// aside), an empty object when it does not exist.
std::optional<ordered_json> read_user_copy() {
  Logger& log = get_logger(LogChannel::APP);
  const fs::path path = paths().SOURCES_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) return ordered_json::object();

  std::string error;
  auto bytes = read_bytes(path, error);
  if (!bytes) {
    log.warning(format("Could not read source configuration %s: %s. Falling back to shipped defaults.",
                       {path.string(), error}));
    return std::nullopt;
  }

  std::string invalid;
  ordered_json document;
  // Tested before parsing so that the log names the encoding as the problem instead of a parser
  // position.
  if (!is_valid_utf8(*bytes)) {
    invalid = "file is not valid UTF-8";
  } else {
    try {
      document = ordered_json::parse(*bytes);
      if (!document.is_object()) invalid = "source configuration must contain a JSON object";
    } catch (const ordered_json::parse_error& e) {
      invalid = e.what();
    }
  }
  if (invalid.empty()) return document;

  log.warning(
      format("Invalid source configuration %s: %s. Falling back to shipped defaults.", {path.string(), invalid}));
  // A second set-aside within the same second must not replace the first.
  const std::string base = path.stem().string() + ".broken." + broken_stamp();
  // For sources.json this gives sources.broken.<stamp>.json, then sources.broken.<stamp>-1.json,
  // -2 and so on while the name is taken.
  fs::path target = path.parent_path() / (base + path.extension().string());
  for (int n = 1; fs::exists(target, ec) && n < 1000; ++n) {
    target = path.parent_path() / (base + "-" + std::to_string(n) + path.extension().string());
  }
  // A failed move is only logged and the broken file stays where it is. The caller gets nothing in
  // both cases and so cannot tell them apart.
  fs::rename(path, target, ec);
  if (ec) {
    log.warning(format("Could not preserve invalid source configuration %s: %s", {path.string(), ec.message()}));
  } else {
    log.warning(format("Preserved invalid source configuration as %s.", {target.string()}));
  }
  return std::nullopt;
}

// Nothing stands behind the defaults, so a missing, unreadable or malformed file throws here
// instead of being logged. Callers check for themselves that the result is an object.
ordered_json read_default() {
  const fs::path path = paths().SOURCES_DEFAULT_FILE;
  std::error_code ec;
  if (!fs::exists(path, ec)) throw UserError(DEFAULT_MISSING, ErrorKind::internal);
  std::string error;
  auto bytes = read_bytes(path, error);
  if (!bytes) throw std::runtime_error("Could not read " + path.string() + ": " + error);
  return ordered_json::parse(*bytes);
}

// A template because json and ordered_json are separate types that need the same rule. Text is
// judged by length alone, so the string "0" is true while the number 0 is false.
template <typename Json>
bool truth_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.template get<bool>();
    case Json::value_t::number_integer:
      return value.template get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.template get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.template get<double>() != 0.0;
    case Json::value_t::string:
      return !value.template get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    case Json::value_t::binary:
      return !value.get_binary().empty();
    // Null ends up here and counts as disabled.
    default:
      return false;
  }
}

}  // namespace

std::vector<SourceDefinition> get_sources() { return {SOURCE_REGISTRY.begin(), SOURCE_REGISTRY.end()}; }

const SourceDefinition* find_source(std::string_view key) {
  for (const auto& source : SOURCE_REGISTRY) {
    // Points into the constant table, so the result stays valid for the whole run and must not be
    // freed.
    if (source.key == key) return &source;
  }
  return nullptr;
}

bool is_source_key(std::string_view key) { return find_source(key) != nullptr; }

std::vector<std::string> network_check_urls() {
  // The set merges hosts that several providers share, so each is listed once.
  std::set<std::string> hosts;
  for (const auto& source : SOURCE_REGISTRY) {
    for (auto host : source.hosts) {
      if (!is_blank(host)) hosts.insert(std::string(host));
    }
  }
  std::vector<std::string> urls;
  for (const auto& host : hosts) urls.push_back("https://" + host);
  std::sort(urls.begin(), urls.end());
  return urls;
}

bool json_truth(const json& value) { return truth_of(value); }
bool json_truth(const ordered_json& value) { return truth_of(value); }

bool source_enabled(const SourceConfig& config, std::string_view key) {
  for (const auto& [name, enabled] : config) {
    if (name == key) return enabled;
  }
  return false;
}

SourceConfig load_source_config() {
  const ordered_json defaults = read_default();
  if (!defaults.is_object()) throw std::runtime_error("source defaults must contain a JSON object");
  SourceConfig config;
  for (const auto& source : SOURCE_REGISTRY) {
    const std::string key(source.key);
    const auto it = defaults.find(key);
    // A provider that the defaults do not mention starts out enabled.
    config.emplace_back(key, it == defaults.end() ? true : json_truth(*it));
  }
  // A missing copy and an unusable one both become an empty overlay here, leaving the defaults
  // untouched.
  const ordered_json user = read_user_copy().value_or(ordered_json::object());
  // Walks the registry's keys rather than the user's, so unknown members of the file are ignored
  // and registry order is kept.
  for (auto& [key, enabled] : config) {
    const auto it = user.find(key);
    if (it != user.end()) enabled = json_truth(*it);
  }
  return config;
}

void save_source_config(const ordered_json& settings) {
  if (!settings.is_object()) throw std::invalid_argument("source settings must be an object");
  std::vector<std::pair<std::string, bool>> kept;
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    if (is_source_key(it.key())) kept.emplace_back(it.key(), json_truth(it.value()));
  }
  // ordered_json keeps insertion order, so the sort here decides the order in the written file.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ordered_json document = ordered_json::object();
  for (const auto& [key, enabled] : kept) document[key] = enabled;
  atomic_write_text(paths().SOURCES_FILE, dump_document(document));
}

// Goes through the JSON overload so that both get the same key filter and sorting. If a key occurs
// twice, the later value wins.
void save_source_config(const SourceConfig& settings) {
  ordered_json document = ordered_json::object();
  for (const auto& [key, enabled] : settings) document[key] = enabled;
  save_source_config(document);
}

std::vector<SourceDefinition> get_enabled_sources() {
  const SourceConfig config = load_source_config();
  std::vector<SourceDefinition> enabled;
  for (const auto& source : SOURCE_REGISTRY) {
    if (source_enabled(config, source.key)) enabled.push_back(source);
  }
  return enabled;
}

// Works from the cheapest case to the dearest: restore a missing copy, stop on identical bytes,
// and only then parse and merge. The user's copy is written at most once, and its existing
// switches are never changed by the merge.
void reconcile_default_sources() {
  Logger& log = get_logger(LogChannel::APP);
  const fs::path default_path = paths().SOURCES_DEFAULT_FILE;
  const fs::path user_path = paths().SOURCES_FILE;
  std::error_code ec;
  if (!fs::exists(default_path, ec)) throw UserError(DEFAULT_MISSING, ErrorKind::internal);

  std::string error;
  const auto default_bytes = read_bytes(default_path, error);
  if (!default_bytes) throw std::runtime_error("Could not read " + default_path.string() + ": " + error);

  if (!fs::exists(user_path, ec)) {
    atomic_write_text(user_path, *default_bytes);
    log.info("Source configuration was missing; restored shipped defaults.");
    return;
  }

  const auto user_bytes = read_bytes(user_path, error);
  if (!user_bytes) {
    log.warning(format("Could not read source configuration %s: %s. Skipping source reconciliation.",
                       {user_path.string(), error}));
    return;
  }
  // Compares the raw bytes, so a copy that differs only in spacing goes on to the merge and ends
  // there with nothing to add.
  if (sha256_hex(*default_bytes) == sha256_hex(*user_bytes)) {
    log.info("Source configuration already matches shipped default; skipping reconciliation.");
    return;
  }

  // Parsed before read_user_copy, which may move the user's file aside; malformed JSON in the
  // defaults therefore throws while that file is still in place.
  const ordered_json defaults = ordered_json::parse(*default_bytes);
  const auto user = read_user_copy();
  // A broken copy may have been renamed by now, and no new one is written in this call. The next
  // call then finds it missing and restores the defaults.
  if (!user) {
    log.warning("Could not reconcile source configuration because the saved file could not be read.");
    return;
  }
  if (!defaults.is_object()) throw std::runtime_error("source defaults must contain a JSON object");

  // Starting from the user's copy keeps its order and its unknown members; additions go to the
  // end. With the user's {"ashby": false} and defaults {"ashby": true, "lever": true}, the result
  // is {"ashby": false, "lever": true} and added is 1.
  ordered_json merged = *user;
  int added = 0;
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    // Presence decides, not value: a member the user set to false or null is left alone.
    if (user->contains(it.key())) continue;
    merged[it.key()] = json_truth(it.value());
    ++added;
  }
  if (added == 0) {
    log.info("Source configuration differs from shipped default, but no new sources need to be merged.");
    return;
  }
  atomic_write_text(user_path, dump_document(merged));
  log.info(format("Source configuration reconciled: %d new source(s) added.", {std::to_string(added)}));
}

}  // namespace bw
