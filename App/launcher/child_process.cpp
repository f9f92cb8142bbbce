#include "launcher/child_process.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#define NOMINMAX
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace bw::launcher {

namespace fs = std::filesystem;

#if defined(_WIN32)

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Quoting by the rules the C runtime uses to split a command line.
void append_quoted(std::wstring& line, const std::wstring& arg) {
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
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

}  // namespace

ChildProcess::ChildProcess(const Command& command, StreamMode mode) {
  std::wstring line;
  append_quoted(line, command.program.wstring());
  for (const auto& arg : command.args) {
    line += L' ';
    append_quoted(line, widen(arg));
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_in =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE null_out =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  if (mode == StreamMode::detached) {
    startup.hStdOutput = null_out;
    startup.hStdError = null_out;
  } else {
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION info{};
  const DWORD flags = mode == StreamMode::detached ? (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP) : 0;
  const std::wstring dir = command.working_dir.wstring();
  const BOOL ok = CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                 dir.empty() ? nullptr : dir.c_str(), &startup, &info);
  const DWORD error = GetLastError();
  CloseHandle(null_in);
  CloseHandle(null_out);
  if (!ok) throw std::system_error(static_cast<int>(error), std::system_category(), "CreateProcess");
  CloseHandle(info.hThread);
  handle_ = info.hProcess;
  pid_ = static_cast<long>(info.dwProcessId);
}

ChildProcess::~ChildProcess() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::optional<int> ChildProcess::poll() { return wait(std::chrono::milliseconds(0)); }

std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
  if (status_) return status_;
  const DWORD ms = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
  if (WaitForSingleObject(static_cast<HANDLE>(handle_), ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 1;
  GetExitCodeProcess(static_cast<HANDLE>(handle_), &code);
  status_ = static_cast<int>(code);
  return status_;
}

void ChildProcess::terminate() {
  // Windows has no polite request for a console-less child; this ends it.
  if (!status_) TerminateProcess(static_cast<HANDLE>(handle_), 1);
}

void ChildProcess::kill() {
  if (!status_) TerminateProcess(static_cast<HANDLE>(handle_), 1);
}

bool open_in_browser(const std::string& url, std::optional<std::chrono::milliseconds>) {
  const auto result = ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

#else

namespace {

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

// Spawns program with args; returns the pid or throws.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& working_dir,
            StreamMode mode, bool search_path) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (mode == StreamMode::detached) {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  }
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (mode == StreamMode::detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attributes, flags);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = search_path
                     ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ)
                     : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), program);
  return pid;
}

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return 1;
}

}  // namespace

ChildProcess::ChildProcess(const Command& command, StreamMode mode) {
  pid_ = spawn(command.program.string(), command.args, command.working_dir, mode, false);
}

ChildProcess::~ChildProcess() = default;

std::optional<int> ChildProcess::poll() {
  if (status_) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == static_cast<pid_t>(pid_)) {
    status_ = decode_status(raw);
  } else if (r < 0) {
    status_ = 1;  // not our child any more; nothing to wait for
  }
  return status_;
}

std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
  if (status_) return status_;
  if (!timeout) {
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(static_cast<pid_t>(pid_), &raw, 0);
    } while (r < 0 && errno == EINTR);
    status_ = r == static_cast<pid_t>(pid_) ? decode_status(raw) : 1;
    return status_;
  }
  const auto deadline = std::chrono::steady_clock::now() + *timeout;
  while (!poll()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

void ChildProcess::terminate() {
  if (!poll()) ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

void ChildProcess::kill() {
  if (!poll()) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

bool open_in_browser(const std::string& url, std::optional<std::chrono::milliseconds> check) {
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  pid_t pid = -1;
  try {
    pid = spawn(opener, {url}, {}, StreamMode::detached, true);
  } catch (const std::exception&) {
    return false;
  }
  if (!check) return true;
  const auto deadline = std::chrono::steady_clock::now() + *check;
  while (std::chrono::steady_clock::now() < deadline) {
    int raw = 0;
    const pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == pid) return decode_status(raw) == 0;
    if (r < 0 && errno != EINTR) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }

#endif

}  // namespace bw::launcher
