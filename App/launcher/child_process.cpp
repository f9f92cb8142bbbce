/*
 * Starts child processes, watches and ends them, reads their piped output, and opens a URL in the
 * user's browser, with one implementation for Windows and one for POSIX. A constructor launches
 * the child with its streams set by the mode; polling then records the exit status once, under the
 * object's mutex, and waiting, signalling and the signal query build on that record. In piped mode
 * the parent gives up its write end straight after the start, which lets the reader see the end of
 * output. Opening a browser on POSIX tries the commands from $BROWSER in order before the
 * platform's own opener, while Windows hands the URL to the shell.
 */
#include "launcher/child_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#define NOMINMAX
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#include <cwchar>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves it to the program to declare this; child environments are built from it.
extern char** environ;
#endif

namespace bw::launcher {

namespace fs = std::filesystem;

// Splits the variable at colons into commands and each command at blanks into words. "foo -n
// %s:bar" gives {foo, -n, url} and {bar, url}. Blank entries are dropped, so every command
// returned has at least one word, which run_opener() relies on. Quotes have no special meaning.
std::vector<std::vector<std::string>> browser_commands(std::string_view variable, const std::string& url) {
  std::vector<std::vector<std::string>> commands;
  while (true) {
    const auto colon = variable.find(':');
    const std::string_view entry = variable.substr(0, colon);
    std::vector<std::string> words;
    bool has_url = false;
    std::size_t at = 0;
    while (at < entry.size()) {
      const auto start = entry.find_first_not_of(" \t", at);
      if (start == std::string_view::npos) break;
      auto end = entry.find_first_of(" \t", start);
      if (end == std::string_view::npos) end = entry.size();
      std::string word;
      // Placeholders are replaced after the words are split, so the URL always stays within one
      // argument. "%%" gives a single percent sign, and a percent sign before another character is
      // kept as it is.
      for (std::size_t i = start; i < end; ++i) {
        if (entry[i] == '%' && i + 1 < end && entry[i + 1] == 's') {
          word += url;
          has_url = true;
          ++i;
        } else if (entry[i] == '%' && i + 1 < end && entry[i + 1] == '%') {
          word += '%';
          ++i;
        } else {
          word += entry[i];
        }
      }
      words.push_back(std::move(word));
      at = end;
    }
    if (!words.empty()) {
      if (!has_url) words.push_back(url);
      commands.push_back(std::move(words));
    }
    if (colon == std::string_view::npos) break;
    variable.remove_prefix(colon + 1);
  }
  return commands;
}

#if defined(_WIN32)

namespace {

std::wstring widen(const std::string& text) {
  // MultiByteToWideChar fails for a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  // The first call only measures. With an explicit length no terminator is counted, so n is
  // exactly the size of the result.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Quoting by the rules the C runtime uses to split a command line.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // Backslashes alone need no quoting, as they are special only in front of a quote. An empty
  // argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      // Backslashes at the end are doubled, or the last one would escape the closing quote.
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // In front of a quote, n backslashes become 2n + 1: one becomes three, which the child reads
      // as one backslash and a literal quote.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

// Inheritable handles are made only under this lock, so a child started on
// another thread never inherits the write end of someone else's pipe.
std::mutex spawn_mutex;

std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of null-terminated strings ended by an empty one.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : overrides) {
    const std::wstring prefix = widen(name) + L"=";
    // Variable names ignore case on Windows, so "Path" is replaced by an override for "PATH". The
    // "=" in the prefix keeps PATHEXT from matching. When a name is given twice, the later value
    // wins.
    std::erase_if(entries,
                  [&](const std::wstring& e) { return _wcsnicmp(e.c_str(), prefix.c_str(), prefix.size()) == 0; });
    entries.push_back(prefix + widen(value));
  }
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  // This extra null ends the whole block.
  out += L'\0';
  return out;
}

}  // namespace

// Builds the command line and environment first, then makes the handles and starts the child under
// spawn_mutex. The start passes on every inheritable handle of this process, so the lock is held
// until the child's ends are closed here.
ChildProcess::ChildProcess(const Command& command, StreamMode mode) {
  std::wstring line;
  append_quoted(line, command.program.wstring());
  for (const auto& arg : command.args) {
    line += L' ';
    append_quoted(line, widen(arg));
  }
  std::wstring env;
  if (!command.environment.empty()) env = environment_block(command.environment);
  std::lock_guard spawn_lock(spawn_mutex);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_in =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE null_out =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE pipe_read = nullptr;
  HANDLE pipe_write = nullptr;
  if (mode == StreamMode::piped) {
    if (!CreatePipe(&pipe_read, &pipe_write, &inherit, 0)) {
      const DWORD error = GetLastError();
      CloseHandle(null_in);
      CloseHandle(null_out);
      throw std::system_error(static_cast<int>(error), std::system_category(), "CreatePipe");
    }
    // The child must not inherit the read end: while it held a copy, its writes would not fail
    // after this process had closed its own.
    SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  if (mode == StreamMode::detached) {
    startup.hStdOutput = null_out;
    startup.hStdError = null_out;
  } else if (mode == StreamMode::piped) {
    startup.hStdOutput = pipe_write;
    startup.hStdError = pipe_write;
  } else {
    // In the remaining mode the child writes to this process's own stdout and stderr.
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION info{};
  // A detached child gets no console and its own process group, which keeps this console's Ctrl+C
  // from it. A piped child runs without showing a console window.
  DWORD flags = mode == StreamMode::detached ? (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP)
                : mode == StreamMode::piped  ? CREATE_NO_WINDOW
                                             : 0;
  // The block holds wide characters, and without this flag it would be read as ANSI text.
  if (!env.empty()) flags |= CREATE_UNICODE_ENVIRONMENT;
  const std::wstring dir = command.working_dir.wstring();
  // CreateProcessW may write into the command line, so it gets line's own mutable buffer. Handle
  // inheritance must be on for the redirected streams to reach the child.
  const BOOL ok =
      CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                     env.empty() ? nullptr : env.data(), dir.empty() ? nullptr : dir.c_str(), &startup, &info);
  // Read before the CloseHandle calls below, which may overwrite the last error.
  const DWORD error = GetLastError();
  CloseHandle(null_in);
  CloseHandle(null_out);
  // While this process held a write end, the pipe would never break and read_output() would never
  // report the end.
  if (pipe_write) CloseHandle(pipe_write);
  if (!ok) {
    if (pipe_read) CloseHandle(pipe_read);
    throw std::system_error(static_cast<int>(error), std::system_category(), "CreateProcess");
  }
  // The process handle is enough for waiting and ending; an unclosed thread handle would leak.
  CloseHandle(info.hThread);
  handle_ = info.hProcess;
  output_handle_ = pipe_read;
  pid_ = static_cast<long>(info.dwProcessId);
}

// Closing the handles neither ends the child nor waits for it; it may outlive this object.
ChildProcess::~ChildProcess() {
  if (output_handle_) CloseHandle(static_cast<HANDLE>(output_handle_));
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::optional<int> ChildProcess::poll() {
  std::lock_guard lock(mutex_);
  return poll_locked();
}

// The caller must hold mutex_. Once set, the status is returned without asking the system again.
std::optional<int> ChildProcess::poll_locked() {
  if (status_) return status_;
  // The wait with zero timeout tells whether the child has ended. The exit code alone cannot,
  // because a child may itself exit with 259, the value that stands for a running process.
  if (WaitForSingleObject(static_cast<HANDLE>(handle_), 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 1;
  GetExitCodeProcess(static_cast<HANDLE>(handle_), &code);
  status_ = static_cast<int>(code);
  return status_;
}

std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
  const DWORD ms = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
  // The handle keeps the process object, so waiting outside the lock is safe.
  if (WaitForSingleObject(static_cast<HANDLE>(handle_), ms) != WAIT_OBJECT_0) return std::nullopt;
  // poll() takes the lock and records the status, so later calls agree with this result.
  return poll();
}

std::optional<int> ChildProcess::exit_signal() { return std::nullopt; }

// Ends the child with exit code 1, as kill() does; a child that has already ended is left alone
// and keeps its own status.
void ChildProcess::terminate() {
  // Windows has no polite request for a console-less child; this ends it.
  std::lock_guard lock(mutex_);
  if (!poll_locked()) TerminateProcess(static_cast<HANDLE>(handle_), 1);
}

void ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (!poll_locked()) TerminateProcess(static_cast<HANDLE>(handle_), 1);
}

// A plain read on an anonymous pipe would block without a limit, so this peeks every 20 ms until
// data, the end or the deadline. No bytes with end unset means the time ran out.
ChildProcess::ReadResult ChildProcess::read_output(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  ReadResult result;
  if (!output_handle_) {
    result.end = true;
    return result;
  }
  const HANDLE pipe = static_cast<HANDLE>(output_handle_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      result.end = true;  // broken pipe: every writer has gone
      return result;
    }
    if (available > 0) {
      DWORD read = 0;
      // Asks for no more than is already waiting, so the read does not block.
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, available));
      if (!ReadFile(pipe, buffer, want, &read, nullptr)) {
        result.end = true;
        return result;
      }
      result.bytes = read;
      return result;
    }
    // Checked after the peek, so even a zero timeout delivers data that is already there.
    if (std::chrono::steady_clock::now() >= deadline) return result;
    Sleep(20);
  }
}

bool open_in_browser(const std::string& url, std::optional<std::chrono::milliseconds>) {
  const auto result = ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW returns a value above 32 for success and an error code otherwise.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

#else

namespace {

// Ties the two spawn objects to a scope, so they are also released when spawn() throws.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// The environment block of a child: this process's, with the overrides.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  for (const auto& [name, value] : overrides) {
    const std::string prefix = name + "=";
    // The "=" in the prefix makes the whole name match: an override for PATH leaves PATH_X alone.
    // Case counts here. Erasing first avoids two entries for one name.
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

// Spawns program with args; returns the pid or throws. With an output_fd the
// child's stdout and stderr both go to it.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& working_dir,
            StreamMode mode, bool search_path, const std::vector<std::pair<std::string, std::string>>& environment = {},
            int output_fd = -1) {
  SpawnSetup setup;
  // Reads from stdin give end of file at once, so the child cannot take input meant for this
  // process's terminal.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (mode == StreamMode::detached) {
    // File actions run in the order added: stdout must be opened first, as stderr is then copied
    // from it.
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  } else if (mode == StreamMode::piped) {
    posix_spawn_file_actions_adddup2(&setup.actions, output_fd, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, output_fd, 2);
  }
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());

  // Blocked and ignored signals pass through exec. Without the empty mask and the defaults set
  // below, a child could start deaf to the SIGTERM that terminate() sends.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A new session cuts the child off from the controlling terminal, so its Ctrl+C and hang-up do
  // not reach it.
  if (mode == StreamMode::detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attributes, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);

  // The strings must be complete before pointers to them are taken, as growing the vector could
  // move them. argv_text and env_text both live until the spawn call has returned.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  std::vector<char*> envp;
  char** env = environ;
  if (!environment.empty()) {
    env_text = child_environment(environment);
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  // With search_path a bare name is looked up in PATH; otherwise program is used as a path.
  const int rc = search_path ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), env)
                             : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), env);
  // The posix_spawn functions return the error number and do not report it through errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), program);
  return pid;
}

// Follows the shell's convention for death by a signal: SIGKILL, number 9, gives 137. The result
// is then never 0, so a killed child does not look successful.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return 1;
}

}  // namespace

ChildProcess::ChildProcess(const Command& command, StreamMode mode) {
  if (mode != StreamMode::piped) {
    pid_ = spawn(command.program.string(), command.args, command.working_dir, mode, false, command.environment);
    return;
  }
  // Close-on-exec, so children started at the same time on other threads do
  // not hold this pipe open; dup2 in the child clears it on 1 and 2.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  // A constructor that throws gets no destructor call, so both pipe ends must be closed here
  // before the error goes on.
  try {
    pid_ = spawn(command.program.string(), command.args, command.working_dir, mode, false, command.environment, fds[1]);
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  // Only the read end remains in this process, so a read reports the end once the child, and
  // whatever inherited the write end from it, has closed it.
  output_fd_ = fds[0];
}

// Closes the pipe only. The child is neither signalled nor waited for.
ChildProcess::~ChildProcess() {
  if (output_fd_ >= 0) ::close(output_fd_);
}

std::optional<int> ChildProcess::poll() {
  std::lock_guard lock(mutex_);
  return poll_locked();
}

// Reaping happens only here, under the lock: until then the pid stays a
// zombie of ours, so terminate() can never signal a recycled pid.
std::optional<int> ChildProcess::poll_locked() {
  if (status_) return status_;
  int raw = 0;
  pid_t r;
  // A signal handler may interrupt the call before it has an answer, so EINTR means asking again.
  do {
    r = ::waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // A result of 0 means the child still runs; neither branch is taken and the empty status is
  // returned.
  if (r == static_cast<pid_t>(pid_)) {
    if (WIFSIGNALED(raw)) signal_ = WTERMSIG(raw);
    status_ = decode_status(raw);
  } else if (r < 0) {
    status_ = 1;  // not our child any more; nothing to wait for
  }
  return status_;
}

// Without a timeout it blocks in the kernel until the child ends. With one it polls every 20 ms,
// since waitpid has no time limit.
std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) {
    if (auto status = poll()) return status;
    // Waits for the end without reaping, so the lock is not held meanwhile.
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so its pid stays reserved and terminate() can still run
    // on another thread. The poll() that follows does the reaping and records the status.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    return poll();
  }
  const auto deadline = std::chrono::steady_clock::now() + *timeout;
  for (;;) {
    // Polled before the deadline is checked, so a zero timeout still notices a child that has
    // ended.
    if (auto status = poll()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Polls first so that a death not yet noticed is recorded. The answer stays empty while the child
// runs and after a normal exit, which tells a real signal from an exit code such as 137.
std::optional<int> ChildProcess::exit_signal() {
  std::lock_guard lock(mutex_);
  poll_locked();
  return signal_;
}

void ChildProcess::terminate() {
  std::lock_guard lock(mutex_);
  // The check and the signal share one hold of the lock, so no other thread can reap the child,
  // and free its pid, in between.
  if (!poll_locked()) ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

void ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (!poll_locked()) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

// Waits until the pipe has data or is closed, then reads once, so fewer bytes than size are
// normal. No bytes with end unset means the timeout passed.
ChildProcess::ReadResult ChildProcess::read_output(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  ReadResult result;
  if (output_fd_ < 0) {
    result.end = true;
    return result;
  }
  pollfd ready{output_fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&ready, 1, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  if (n == 0) return result;
  ssize_t got;
  // poll() also wakes for a hang-up, though only POLLIN was asked for; the read then returns 0,
  // which is taken as the end below. Data still in the pipe is delivered before that.
  do {
    got = ::read(output_fd_, buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    result.end = true;
  } else {
    result.bytes = static_cast<std::size_t>(got);
  }
  return result;
}

namespace {

// How long an opener with others after it is given to fail before it counts
// as opened, when the caller does not wait itself.
constexpr std::chrono::milliseconds FALLBACK_CHECK{3'000};

// Whether the started opener pid succeeded: it ended with 0, or still runs
// after window.
bool opener_succeeded(pid_t pid, std::chrono::milliseconds window) {
  const auto deadline = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    const pid_t r = ::waitpid(pid, &raw, WNOHANG);
    // A death by signal decodes to 128 or more and so counts as a failure.
    if (r == pid) return decode_status(raw) == 0;
    // With no status to be had, the opener gets the benefit of the doubt and counts as opened.
    if (r < 0 && errno != EINTR) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Starts one opener: nothing when it could not be started, false when it
// failed (awaited only with a check).
std::optional<bool> run_opener(const std::vector<std::string>& command,
                               std::optional<std::chrono::milliseconds> check) {
  pid_t pid = -1;
  try {
    // The first word is the program, looked up in PATH, and the rest are its arguments. Detached
    // mode lets the browser outlive this process's terminal.
    pid = spawn(command.front(), {command.begin() + 1, command.end()}, {}, StreamMode::detached, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Without a check, having started is enough and nothing is awaited.
  return !check || opener_succeeded(pid, *check);
}

}  // namespace

bool open_in_browser(const std::string& url, std::optional<std::chrono::milliseconds> check) {
  // $BROWSER is run directly: going through xdg-open costs a shell script and
  // its desktop detection (tens of milliseconds) only to reach it.
  const char* variable = std::getenv("BROWSER");
  // An unset variable yields no commands, and control then falls through to the platform's opener.
  const auto commands = browser_commands(variable ? variable : "", url);
  bool started = false;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const bool last = i + 1 == commands.size();
    // An opener with others after it must be watched even when the caller sets no check, or its
    // failure would go unseen and the next never be tried. For "a:b" without a check, a is watched
    // for up to 3 seconds, while b counts as opened once started.
    const auto opened = run_opener(commands[i], last ? check : std::optional(check.value_or(FALLBACK_CHECK)));
    if (!opened) continue;
    started = true;
    if (*opened) return true;
  }
  // The platform's opener is tried only when no command could be started. If one ran and failed,
  // the answer is false.
  if (started) return false;
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  return run_opener({opener, url}, check).value_or(false);
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }

#endif

}  // namespace bw::launcher
