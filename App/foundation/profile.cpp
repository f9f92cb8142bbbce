/*
 * Loads the user's profile as the shipped defaults overlaid with the user's file, and writes it
 * back as one complete document. The defaults also serve as the pattern for checking field kinds.
 * Loading repairs as well: a missing file is written from the defaults, and a damaged one is
 * renamed first. update_profile() holds the file lock across load, change and write, and a
 * thread-local flag lets the nested load pass. The first profile loaded also stays in memory as a
 * snapshot.
 */
#include "foundation/profile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/atomic_write.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/time_util.h"

namespace bw {

namespace {

std::mutex snapshot_mutex;
// Set by the first load that succeeds and left alone by later loads and saves, so references from
// CANDIDATE_PROFILE() keep their content until the test reset.
std::optional<ordered_json> candidate_snapshot;

// Set while this thread holds the profile's write lock, so that repairs made
// inside update_profile() do not try to take it a second time.
thread_local bool holding_profile_lock = false;

// Takes the profile's file lock for a scope, unless an outer guard on this thread already has it.
// Only the guard that took the lock sets and clears the flag, so the end of a nested guard leaves
// the outer one in force.
class ProfileWriteGuard {
 public:
  // A repair may go on without the lock when the folder refuses the lock
  // file; the repair's own writes then fail or succeed on their own.
  explicit ProfileWriteGuard(bool required) {
    if (holding_profile_lock) return;
    try {
      lock_.emplace(paths().PROFILE_FILE);
    } catch (const std::exception&) {
      if (required) throw;
      return;
    }
    // Set only once the lock is taken; after a failed attempt the flag stays false and a later
    // guard tries again.
    holding_profile_lock = true;
    owner_ = true;
  }
  ~ProfileWriteGuard() {
    if (owner_) holding_profile_lock = false;
  }
  ProfileWriteGuard(const ProfileWriteGuard&) = delete;
  ProfileWriteGuard& operator=(const ProfileWriteGuard&) = delete;

 private:
  std::optional<FileLock> lock_;
  bool owner_ = false;
};

void remember_snapshot(const ordered_json& profile) {
  std::lock_guard lock(snapshot_mutex);
  if (!candidate_snapshot) candidate_snapshot = profile;
}

// The file's bytes; nothing when it does not exist. Throws std::runtime_error
// with the system's reason when it exists but cannot be read.
std::optional<std::string> read_bytes(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  // Tested before ec, because status() may report an error code for a missing file too, and that
  // case is not a failure here.
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (ec) throw std::runtime_error(ec.message());
  // On some systems a directory opens as a stream without complaint, so it is refused here with
  // the system's own wording.
  if (fs::is_directory(status)) throw std::runtime_error(std::strerror(EISDIR));
  // Cleared so that a value left by an earlier call is not reported as the reason; if it stays
  // zero, the fixed texts are used.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(errno ? std::strerror(errno) : "cannot open file");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(errno ? std::strerror(errno) : "read failed");
  return text;
}

// Parses a profile document. A byte-order mark is refused like any other
// damage (the parser would skip it silently); ill-formed UTF-8 is a parse error.
ordered_json parse_document(const std::string& text) {
  // The casts matter where char is signed: the byte 0xEF would compare as a negative number and
  // not match.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    throw std::runtime_error("file begins with a byte-order mark");
  }
  return ordered_json::parse(text);
}

// Signed and unsigned integers share one kind, because the parser stores 5 as unsigned and -5 as
// signed. Fractions are separate, so 1.0 does not fit a default of 1.
enum class Kind { string, whole, fractional, boolean, null, object, array, other };

Kind kind_of(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::string:
      return Kind::string;
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
      return Kind::whole;
    case ordered_json::value_t::number_float:
      return Kind::fractional;
    case ordered_json::value_t::boolean:
      return Kind::boolean;
    case ordered_json::value_t::null:
      return Kind::null;
    case ordered_json::value_t::object:
      return Kind::object;
    case ordered_json::value_t::array:
      return Kind::array;
    default:
      return Kind::other;
  }
}

// Walks the defaults, not the user's document, so keys the defaults do not know and keys the user
// left out both pass. Array elements are not compared, and a default of null accepts only null.
// The path grows with each level, so an error can name "profile.search.limit".
void validate_at(const ordered_json& user, const ordered_json& defaults, const std::string& path) {
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    const auto found = user.find(it.key());
    if (found == user.end()) continue;
    const std::string member_path = path + "." + it.key();
    const Kind expected = kind_of(it.value());
    if (kind_of(*found) != expected) throw UserError("Invalid profile field: " + member_path);
    if (expected == Kind::object) validate_at(*found, it.value(), member_path);
  }
}

// Objects merge key by key; other values, arrays included, are replaced whole. Merging
// {"a":{"y":3}} into {"a":{"x":1,"y":2}} keeps x at 1 and sets y to 3. Keys new to the target are
// added after its own.
void merge_into(ordered_json& target, const ordered_json& user) {
  for (auto it = user.begin(); it != user.end(); ++it) {
    auto found = target.find(it.key());
    if (found != target.end() && found->is_object() && it->is_object()) {
      merge_into(*found, *it);
    } else {
      target[it.key()] = *it;
    }
  }
}

enum class FileState { missing, valid, damaged };

// The document has content only in the valid state, and the problem text is filled only in the
// damaged one.
struct UserFile {
  FileState state = FileState::missing;
  ordered_json document;
  std::string problem;
};

// Reads and checks the user file; a read failure is logged and thrown.
UserFile read_user_file(const fs::path& file, const ordered_json& defaults) {
  std::optional<std::string> text;
  try {
    text = read_bytes(file);
  } catch (const std::exception& e) {
    // A file that cannot be read may still hold a good profile, so the load stops here instead of
    // calling it damaged and replacing it.
    const std::string message = "Could not read profile " + file.string() + ": " + e.what();
    get_logger(LogChannel::APP).error(message);
    throw std::runtime_error(message);
  }
  UserFile result;
  if (!text) return result;
  try {
    result.document = parse_document(*text);
    if (!result.document.is_object()) {
      throw std::runtime_error("Profile file must contain a JSON object: " + file.string());
    }
    // A field of the wrong kind counts as damage just as broken JSON does, so one mistyped value
    // gets the whole file set aside.
    validate_profile_shape(result.document, defaults);
    result.state = FileState::valid;
  } catch (const std::exception& e) {
    result.state = FileState::damaged;
    result.problem = e.what();
    result.document = nullptr;
  }
  return result;
}

// Moves a damaged file aside. False when it could not be moved; the file then
// stays where it is and must not be overwritten.
bool set_aside(const fs::path& file, const std::string& problem) {
  Logger& log = get_logger(LogChannel::APP);
  log.warning("Profile " + file.string() + " is invalid: " + problem +
              ". Preserving it and restoring shipped defaults.");
  try {
    fs::path target = corrupt_profile_path(file);
    for (int i = 0; i < 5 && fs::exists(target); ++i) target = corrupt_profile_path(file);
    // A rename can replace an existing file, so a name that is still taken ends the attempt and
    // spares the profile preserved earlier.
    if (fs::exists(target)) throw std::runtime_error("set-aside name already taken: " + target.string());
    fs::rename(file, target);
    log.warning("Preserved invalid profile as " + target.string() + ".");
    return true;
  } catch (const std::exception& e) {
    log.error("Could not preserve invalid profile " + file.string() + ": " + e.what());
    return false;
  }
}

// The checks come before the write, so a refused profile leaves the file as it was. Merging fills
// the gaps, which means a key the caller removed returns with its default value.
ordered_json write_merged(const ordered_json& profile) {
  if (!profile.is_object()) throw UserError("Profile must be a JSON object.");
  const ordered_json defaults = load_profile_defaults();
  validate_profile_shape(profile, defaults);
  ordered_json merged = merge_profile(defaults, profile);
  atomic_write_text(paths().PROFILE_FILE, dump_document(merged));
  return merged;
}

}  // namespace

ordered_json load_profile_defaults() {
  const fs::path& file = paths().PROFILE_DEFAULT_FILE;
  try {
    auto text = read_bytes(file);
    // Thrown inside the try, so that a missing file is logged and worded like the other failures.
    if (!text) throw std::runtime_error("file not found: " + file.string());
    ordered_json defaults = parse_document(*text);
    if (!defaults.is_object()) throw std::runtime_error("not a JSON object: " + file.string());
    return defaults;
  } catch (const std::exception& e) {
    const std::string message = std::string("Could not load shipped profile defaults: ") + e.what();
    get_logger(LogChannel::APP).error(message);
    throw std::runtime_error(message);
  }
}

void validate_profile_shape(const ordered_json& user, const ordered_json& defaults) {
  validate_at(user, defaults, "profile");
}

ordered_json merge_profile(const ordered_json& defaults, const ordered_json& user) {
  ordered_json merged = defaults;
  merge_into(merged, user);
  return merged;
}

fs::path corrupt_profile_path(const fs::path& profile_file) {
  // Staying in the profile's own folder keeps the rename within one directory.
  return profile_file.parent_path() / ("profile.corrupt." + local_stamp(now_utc()) + ".json");
}

ordered_json load_profile() {
  const ordered_json defaults = load_profile_defaults();
  const fs::path& file = paths().PROFILE_FILE;
  // The first look takes no lock, so loading a good profile does not wait for a writer.
  UserFile user = read_user_file(file, defaults);
  if (user.state != FileState::valid) {
    // Repairs write the file, so they take the write lock and look again: a
    // writer may have saved a good profile in the meantime.
    ProfileWriteGuard guard(/*required=*/false);
    user = read_user_file(file, defaults);
    if (user.state == FileState::missing) {
      atomic_write_text(file, dump_document(defaults));
    } else if (user.state == FileState::damaged) {
      // If the damaged file could not be moved, nothing is written and the defaults serve in
      // memory only; the next load tries again.
      if (set_aside(file, user.problem)) atomic_write_text(file, dump_document(defaults));
    }
  }
  // After a repair the state is still missing or damaged, so the defaults are returned without
  // reading the new file back.
  ordered_json merged = user.state == FileState::valid ? merge_profile(defaults, user.document) : defaults;
  remember_snapshot(merged);
  return merged;
}

void save_profile(const ordered_json& profile) { write_merged(profile); }

ordered_json update_profile(const std::function<void(ordered_json&)>& change) {
  // Taken before the load, so no other holder of this lock can write between the read and the
  // write. If the change throws, the only write that can have happened is a repair by
  // load_profile().
  ProfileWriteGuard guard(/*required=*/true);
  ordered_json profile = load_profile();
  change(profile);
  return write_merged(profile);
}

const ordered_json& CANDIDATE_PROFILE() {
  {
    std::lock_guard lock(snapshot_mutex);
    if (candidate_snapshot) return *candidate_snapshot;
  }
  // Runs with the mutex released, because remember_snapshot() takes it again. When two threads get
  // here together, both load and the first to store its result wins.
  load_profile();
  std::lock_guard lock(snapshot_mutex);
  return *candidate_snapshot;
}

void reset_candidate_profile_for_tests() {
  std::lock_guard lock(snapshot_mutex);
  // References handed out earlier become invalid here; the next CANDIDATE_PROFILE() call loads
  // afresh.
  candidate_snapshot.reset();
}

}  // namespace bw
