// Time stamps as the system stores and shows them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace bw {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

UtcTime now_utc();

// "YYYY-MM-DD HH:MM:SS.ffffff" in UTC: the database's date-time text.
std::string format_utc_datetime(UtcTime t);
// ISO 8601 with offset: "YYYY-MM-DDTHH:MM:SS.ffffff+00:00".
std::string format_utc_iso(UtcTime t);
// Accepts "YYYY-MM-DD[T ]HH:MM[:SS[.f...]][Z|+HH:MM|-HH:MM|+HHMM]" and a bare
// date; a value without zone is taken as UTC. Nothing for any other text.
std::optional<UtcTime> parse_iso_datetime(std::string_view text);

// Local time "YYYYMMDD_HHMMSS_ffffff", used in backup and set-aside names.
std::string local_stamp(UtcTime t);
// Local time "YYYY-MM-DD HH:MM:SS,mmm", used in log lines.
std::string local_log_time(UtcTime t);
// Local broken-down time of t.
std::tm to_local_tm(UtcTime t);

}  // namespace bw
