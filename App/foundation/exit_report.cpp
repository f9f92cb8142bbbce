/*
 * Installs handlers that leave one log line when the process dies, then let it die the way it
 * would have. Setup copies the path, the name and the time offset into static storage, because the
 * signal path may neither allocate nor ask for local time. Signals go through a hand-built line
 * and a plain write, while std::terminate can use the ordinary logger. Both share one flag, so a
 * single death is reported once. On Windows both entry points do nothing.
 */
#include "foundation/exit_report.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "foundation/log.h"
#include "foundation/time_util.h"

namespace bw {

#if defined(_WIN32)

void ignore_broken_pipes() {}

void report_unexpected_exits(const std::filesystem::path&, const std::string&) {}

#else

namespace {

// Everything the signal handler needs, fixed before any handler is installed:
// it may only call async-signal-safe functions.
char log_path[4096];
char who_text[128];
long utc_offset_seconds = 0;
// Set by whichever handler reports first, so the SIGABRT that follows on_terminate adds no second
// line.
std::atomic<bool> reported{false};

struct FatalSignal {
  int number;
  const char* name;
  struct sigaction previous;
};

FatalSignal fatal_signals[] = {
    {SIGSEGV, "SIGSEGV", {}}, {SIGBUS, "SIGBUS", {}},   {SIGFPE, "SIGFPE", {}},   {SIGILL, "SIGILL", {}},
    {SIGABRT, "SIGABRT", {}}, {SIGTERM, "SIGTERM", {}}, {SIGINT, "SIGINT", {}},   {SIGHUP, "SIGHUP", {}},
    {SIGQUIT, "SIGQUIT", {}}, {SIGXCPU, "SIGXCPU", {}}, {SIGXFSZ, "SIGXFSZ", {}}, {SIGSYS, "SIGSYS", {}},
};

// Appends text to a fixed buffer without overflowing it.
struct LineBuffer {
  // Text that does not fit in the 512 bytes is cut off silently.
  char data[512];
  std::size_t size = 0;
  void add(const char* text) {
    while (*text != '\0' && size < sizeof data) data[size++] = *text++;
  }
  // Digits are collected from the last to the first, padded with zeros and then copied in reverse:
  // 7 with min_digits 2 gives "07".
  void add_number(long value, int min_digits = 1) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long rest = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
      digits[n++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0 && n < 20);
    while (n < min_digits && n < 20) digits[n++] = '0';
    if (negative) digits[n++] = '-';
    while (n > 0 && size < sizeof data) data[size++] = digits[--n];
  }
};

// The log's own time stamp ("YYYY-MM-DD HH:MM:SS,mmm", local time), computed
// by hand: localtime is not safe in a signal handler. The offset is the one
// in force when reporting began.
void add_timestamp(LineBuffer& line) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long local = static_cast<long long>(now.tv_sec) + utc_offset_seconds;
  long long days = local / 86400;
  long long seconds = local % 86400;
  // Division rounds towards zero, so a time before 1970 needs a correction: -1 second first gives
  // day 0 and second -1, then day -1 and second 86399.
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
  days += 719468;
  // Years here begin on 1 March and an era is 400 years, or 146097 days. For 1970-01-01, days is
  // 719468, which gives era 4, doe 135080, yoe 369 and doy 306; mp is then 10, and the result is
  // day 1, month 1, year 1970.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  line.add_number(static_cast<long>(year), 4);
  line.add("-");
  line.add_number(static_cast<long>(month), 2);
  line.add("-");
  line.add_number(static_cast<long>(day), 2);
  line.add(" ");
  line.add_number(static_cast<long>(seconds / 3600), 2);
  line.add(":");
  line.add_number(static_cast<long>(seconds / 60 % 60), 2);
  line.add(":");
  line.add_number(static_cast<long>(seconds % 60), 2);
  line.add(",");
  // Nanoseconds become milliseconds, padded to three digits: 5,000,000 gives "005".
  line.add_number(now.tv_nsec / 1'000'000, 3);
}

void write_line_safely(const char* message, const char* signal_name, int signal_number) {
  LineBuffer line;
  add_timestamp(line);
  line.add(" [ERROR] ");
  line.add(who_text);
  line.add(message);
  if (signal_name != nullptr) {
    line.add(signal_name);
    line.add(" (");
    line.add_number(signal_number);
    line.add(").");
  }
  line.add("\n");
  const int fd = ::open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // With the log out of reach there is nowhere to report to, and the signal still has to take its
  // course.
  if (fd < 0) return;
  const ssize_t ignored = ::write(fd, line.data, line.size);
  (void)ignored;
  ::close(fd);
}

void on_fatal_signal(int number) {
  const int saved_errno = errno;
  for (auto& fatal : fatal_signals) {
    if (fatal.number != number) continue;
    if (!reported.exchange(true)) write_line_safely(" ended by signal ", fatal.name, number);
    // Whatever handled the signal before (the default, or a sanitizer's
    // report) now runs: the process ends as it would have.
    sigaction(number, &fatal.previous, nullptr);
    break;
  }
  errno = saved_errno;
  // The earlier handling is back in place by now, and SA_NODEFER left the signal unblocked, so
  // raising it takes effect here.
  raise(number);
}

[[noreturn]] void on_terminate() {
  if (!reported.exchange(true)) {
    // This is not a signal handler, so code that allocates can be used.
    Logger log(log_path);
    if (const auto failure = std::current_exception()) {
      log.exception(std::string(who_text) + " ended by an uncaught failure.", failure);
    } else {
      log.error(std::string(who_text) + " ended: std::terminate was called.");
    }
  }
  // Raises SIGABRT, which on_fatal_signal passes on to the earlier handling without logging again.
  std::abort();
}

long current_utc_offset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

}  // namespace

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void report_unexpected_exits(const std::filesystem::path& log_file, const std::string& who) {
  // One byte less than the buffer is copied, so the static array's last zero always ends the text;
  // a longer path is cut.
  std::strncpy(log_path, log_file.c_str(), sizeof log_path - 1);
  std::strncpy(who_text, who.c_str(), sizeof who_text - 1);
  // Must be set before the handlers are installed, since a signal may arrive right after.
  utc_offset_seconds = current_utc_offset();
  std::set_terminate(on_terminate);
  for (auto& fatal : fatal_signals) {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    sigaction(fatal.number, &action, &fatal.previous);
    // A signal ignored by whoever started us (nohup's SIGHUP) stays ignored.
    if (fatal.previous.sa_handler == SIG_IGN) sigaction(fatal.number, &fatal.previous, nullptr);
  }
}

#endif

}  // namespace bw
