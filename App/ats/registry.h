// The eleven job-board providers the system can scan, and the user's on/off
// switch per provider (sources.json laid over sources.default.json).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json_text.h"

namespace bw {

// One provider. The key is the provider's identity everywhere: a company's
// board_type, a job's source, the marker token, the log suffix and the
// settings member name.
struct SourceDefinition {
  std::string_view key;
  std::string_view name;
  std::string_view scanner_module;
  std::string_view client_module;
  std::span<const std::string_view> hosts;
};

namespace registry_hosts {
inline constexpr std::array<std::string_view, 1> ASHBY{"jobs.ashbyhq.com"};
inline constexpr std::array<std::string_view, 1> BAMBOOHR{"bamboohr.com"};
inline constexpr std::array<std::string_view, 2> GREENHOUSE{"boards.greenhouse.io", "job-boards.greenhouse.io"};
inline constexpr std::array<std::string_view, 2> LEVER{"jobs.lever.co", "jobs.eu.lever.co"};
inline constexpr std::array<std::string_view, 2> POLYMER{"jobs.polymer.co", "www.jobs.polymer.co"};
inline constexpr std::array<std::string_view, 1> RIPPLING{"ats.rippling.com"};
inline constexpr std::array<std::string_view, 1> WORKABLE{"apply.workable.com"};
inline constexpr std::array<std::string_view, 1> TEAMTAILOR{"teamtailor.com"};
inline constexpr std::array<std::string_view, 1> PERSONIO{"jobs.personio.de"};
inline constexpr std::array<std::string_view, 1> SMARTRECRUITERS{"jobs.smartrecruiters.com"};
inline constexpr std::array<std::string_view, 1> WORKDAY{"myworkdayjobs.com"};
}  // namespace registry_hosts

// Registry order is the order of the run page's switches, of
// get_enabled_sources and of the board-replacement search: Workable stands
// before Teamtailor on purpose, and the later providers follow in key order.
inline constexpr std::array<SourceDefinition, 11> SOURCE_REGISTRY{{
    {"ashby", "Ashby", "ats.ashby.scanner", "ats.ashby.client", registry_hosts::ASHBY},
    {"bamboohr", "BambooHR", "ats.bamboohr.scanner", "ats.bamboohr.client", registry_hosts::BAMBOOHR},
    {"greenhouse", "Greenhouse", "ats.greenhouse.scanner", "ats.greenhouse.client", registry_hosts::GREENHOUSE},
    {"lever", "Lever", "ats.lever.scanner", "ats.lever.client", registry_hosts::LEVER},
    {"polymer", "Polymer", "ats.polymer.scanner", "ats.polymer.client", registry_hosts::POLYMER},
    {"rippling", "Rippling", "ats.rippling.scanner", "ats.rippling.client", registry_hosts::RIPPLING},
    {"workable", "Workable", "ats.workable.scanner", "ats.workable.client", registry_hosts::WORKABLE},
    {"teamtailor", "Teamtailor", "ats.teamtailor.scanner", "ats.teamtailor.client", registry_hosts::TEAMTAILOR},
    {"personio", "Personio", "ats.personio.scanner", "ats.personio.client", registry_hosts::PERSONIO},
    {"smartrecruiters", "SmartRecruiters", "ats.smartrecruiters.scanner", "ats.smartrecruiters.client",
     registry_hosts::SMARTRECRUITERS},
    {"workday", "Workday", "ats.workday.scanner", "ats.workday.client", registry_hosts::WORKDAY},
}};

// The registry entries in registry order.
std::vector<SourceDefinition> get_sources();

// The entry with this key (exact, lower case), or nullptr.
const SourceDefinition* find_source(std::string_view key);
bool is_source_key(std::string_view key);

// "https://<host>" for every distinct host of every entry, sorted as text.
std::vector<std::string> network_check_urls();

// Every registry key, in registry order, with whether it is enabled.
using SourceConfig = std::vector<std::pair<std::string, bool>>;

// A settings value read by its truth: true, non-zero numbers and non-empty
// strings, arrays and objects are enabled (so the string "false" is too).
bool json_truth(const json& value);
bool json_truth(const ordered_json& value);

// Enabled flag of one key in a loaded config; false for unknown keys.
bool source_enabled(const SourceConfig& config, std::string_view key);

// Shipped default overlaid with the user's copy. Throws UserError
// "config/sources.default.json was not found." when the default is missing;
// a broken user copy is set aside as <stem>.broken.<stamp><suffix>.
SourceConfig load_source_config();

// Writes the user's copy: registry keys only, sorted by key, each value as its
// truth. Write failures propagate; the old file stays intact.
void save_source_config(const ordered_json& settings);
void save_source_config(const SourceConfig& settings);

// The enabled entries in registry order (throws like load_source_config).
std::vector<SourceDefinition> get_enabled_sources();

// Adds the shipped default's members that the user's copy never mentioned;
// restores the default when the user's copy is missing. Throws UserError when
// the default is missing and std::runtime_error when it is not an object.
void reconcile_default_sources();

}  // namespace bw
