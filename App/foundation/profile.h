// The user's profile: the shipped default laid over by the user's
// config/profile.json, validated by shape, set aside when damaged, and saved
// atomically.
//
// Readers call load_profile() each time they need a value (no cache), except
// the hard filters, which start from CANDIDATE_PROFILE(). Writers change the
// profile through update_profile(), which serialises load-change-save cycles
// across threads and processes so no save drops another's change.
#pragma once

#include <filesystem>
#include <functional>

#include "foundation/json_text.h"

namespace bw {

// The merged profile as a fresh object. Writes the default to profile.json
// when the file is missing; sets a damaged file aside as
// profile.corrupt.<stamp>.json and writes the default in its place.
// Throws std::runtime_error when the shipped default is unusable or the user
// file cannot be read (nothing is replaced then).
ordered_json load_profile();

// Validates a whole profile, lays it over the shipped default and writes it
// atomically. Throws UserError "Profile must be a JSON object." or
// "Invalid profile field: <path>" and writes nothing then.
// Prefer update_profile(), which also takes the profile's write lock.
void save_profile(const ordered_json& profile);

// One locked load-change-save cycle: loads the profile, lets change edit it,
// saves it, and returns what was saved. The lock is held only for the cycle;
// change must not call update_profile() itself.
ordered_json update_profile(const std::function<void(ordered_json&)>& change);

// The merged profile as it was when the store was first loaded in this
// process (taken on the first call of this or load_profile()).
const ordered_json& CANDIDATE_PROFILE();

// The building blocks, exposed for the settings pages and for tests.

// The shipped default; throws std::runtime_error("Could not load shipped
// profile defaults: ...") (also logged) when unreadable, not JSON or not an
// object.
ordered_json load_profile_defaults();

// Throws UserError("Invalid profile field: profile.<dotted path>") at the
// first member whose type differs from the default's.
void validate_profile_shape(const ordered_json& user, const ordered_json& defaults);

// User over default, member order: the default's keys, then the user's own.
ordered_json merge_profile(const ordered_json& defaults, const ordered_json& user);

// Where a damaged profile goes: profile.corrupt.<local stamp>.json beside it.
std::filesystem::path corrupt_profile_path(const std::filesystem::path& profile_file);

// Tests only: forget the CANDIDATE_PROFILE snapshot.
void reset_candidate_profile_for_tests();

// The profile as the server's handlers reach it: the functions above behind
// one object the server's entry builds and hands on, so a handler names what
// it reads and writes instead of reaching for the process's store.
class ProfileStore {
 public:
  ordered_json load() const { return load_profile(); }
  ordered_json update(const std::function<void(ordered_json&)>& change) const { return update_profile(change); }
  void save(const ordered_json& profile) const { save_profile(profile); }
};

}  // namespace bw
