/*
 * Turns microsecond UTC time points into text for storage, logs and file names, and reads ISO text
 * back into them. The formatters split a time into whole seconds, broken down by the C library,
 * and a fraction of a second. Both halves must round down, or times before 1970 would pair a
 * second with the wrong fraction. Parsing walks one position through the text and gives nothing at
 * the first mismatch. No state is kept here, though local results depend on the process's time
 * zone.
 */
#include "foundation/time_util.h"

#include <cstdio>
#include <ctime>

namespace bw {

namespace {

// Callers pass whole seconds already rounded down, because the cast here truncates toward zero.
std::tm to_utc_tm(UtcTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
#if defined(_WIN32)
  gmtime_s(&tm, &secs);
#else
  gmtime_r(&secs, &tm);
#endif
  return tm;
}

// Rounding down keeps the fraction between 0 and 999999 even before 1970: a quarter second before
// the epoch has floor -1 s and gives 750000.
long long micros_of(UtcTime t) {
  auto floor = std::chrono::floor<std::chrono::seconds>(t);
  return (t - floor).count();
}

// Reads exactly count digits. pos and out change only on success, so a failed read leaves both as
// they were.
bool read_digits(std::string_view s, std::size_t& pos, int count, int& out) {
  if (pos + static_cast<std::size_t>(count) > s.size()) return false;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    char c = s[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += static_cast<std::size_t>(count);
  out = value;
  return true;
}

}  // namespace

UtcTime now_utc() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::tm to_local_tm(UtcTime t) {
  // Rounds down like micros_of(), so that the seconds here and the fraction printed beside them
  // belong to the same instant.
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::floor<std::chrono::seconds>(t)));
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  return tm;
}

std::string format_utc_datetime(UtcTime t) {
  t = std::chrono::floor<std::chrono::microseconds>(t);
  const std::tm tm = to_utc_tm(std::chrono::floor<std::chrono::seconds>(t));
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros_of(t));
  return buffer;
}

std::string format_utc_iso(UtcTime t) {
  std::string text = format_utc_datetime(t);
  // Index 10 is the space after the ten characters of "YYYY-MM-DD".
  text[10] = 'T';
  return text + "+00:00";
}

std::optional<UtcTime> parse_iso_datetime(std::string_view s) {
  std::size_t pos = 0;
  int year, month, day, hour = 0, minute = 0, second = 0;
  // The position is checked before each separator is read, so text that ends early gives nothing
  // instead of reading past the view.
  if (!read_digits(s, pos, 4, year) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!read_digits(s, pos, 2, month) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!read_digits(s, pos, 2, day)) return std::nullopt;
  long long micros = 0;
  int offset_minutes = 0;
  // A bare date skips this block and stands for midnight UTC.
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != ' ') return std::nullopt;
    ++pos;
    if (!read_digits(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
    if (!read_digits(s, pos, 2, minute)) return std::nullopt;
    // Seconds are optional, and a zone may follow the minutes directly.
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!read_digits(s, pos, 2, second)) return std::nullopt;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        int digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          // Digits after the sixth are read but dropped, so ".1234567" gives 123456.
          if (digits < 6) micros = micros * 10 + (s[pos] - '0');
          ++digits;
          ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction up to microseconds: ".5" reads as 5 and is multiplied by ten
        // five times, giving 500000.
        for (int i = digits; i < 6; ++i) micros *= 10;
      }
    }
    if (pos < s.size()) {
      char sign = s[pos];
      if (sign == 'Z' || sign == 'z') {
        ++pos;
      } else if (sign == '+' || sign == '-') {
        ++pos;
        int oh, om = 0;
        if (!read_digits(s, pos, 2, oh)) return std::nullopt;
        if (pos < s.size() && s[pos] == ':') ++pos;
        if (pos < s.size() && !read_digits(s, pos, 2, om)) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        // Minutes east of UTC, subtracted below: 12:00+02:00 gives 120 and so 10:00 UTC.
        offset_minutes = (oh * 60 + om) * (sign == '-' ? -1 : 1);
      } else {
        return std::nullopt;
      }
    }
    if (pos != s.size()) return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects dates such as 30 February. Second 60 is let through for leap seconds, and the sum
  // below carries it into the next minute.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  auto t = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} + microseconds{micros} -
           minutes{offset_minutes};
  return time_point_cast<microseconds>(t);
}

std::string local_stamp(UtcTime t) {
  const std::tm tm = to_local_tm(t);
  char buffer[96];
  // The fraction can come straight from the UTC value, since zone offsets are whole seconds.
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d_%02d%02d%02d_%06lld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros_of(t));
  return buffer;
}

std::string local_log_time(UtcTime t) {
  const std::tm tm = to_local_tm(t);
  char buffer[96];
  // Dividing drops the rest instead of rounding, so 999999 microseconds print as 999 and never as
  // a four-digit 1000.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d,%03lld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros_of(t) / 1000);
  return buffer;
}

}  // namespace bw
