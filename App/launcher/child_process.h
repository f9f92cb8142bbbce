// Child processes: the launcher's server (detached into its own session with
// its standard streams on the null device, or attached for a one-shot run) and
// the search runner's workers (standard output and error merged into one pipe).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bw::launcher {

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program
  std::filesystem::path working_dir;
  // Added to this process's environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> environment = {};
};

enum class StreamMode {
  detached,  // own session, stdin, stdout and stderr on the null device
  attached,  // stdin on the null device, stdout and stderr shared with this process
  piped,     // stdin on the null device, stdout and stderr into one pipe (read_output)
};

// One started child. The destructor neither waits for nor stops it: a started
// server outlives the launcher. poll, wait, terminate and kill may be called
// from several threads at once; read_output from one thread at a time.
class ChildProcess {
 public:
  // Throws std::system_error when the program cannot be started.
  ChildProcess(const Command& command, StreamMode mode);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status once the child has ended (a signal N gives 128 + N);
  // nothing while it runs. Never blocks.
  std::optional<int> poll();
  bool running() { return !poll().has_value(); }
  // Waits until the child ends or the timeout passes.
  std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // The signal that ended the child; nothing when it exited by itself or runs.
  std::optional<int> exit_signal();
  // Both do nothing once the child has ended.
  void terminate();
  void kill();
  long pid() const { return pid_; }

  struct ReadResult {
    std::size_t bytes = 0;
    bool end = false;  // the output is closed (every writer has gone)
  };
  // Piped mode: up to size bytes of the child's output, waiting at most
  // timeout for some to arrive (bytes 0 and end false when none did).
  ReadResult read_output(char* buffer, std::size_t size, std::chrono::milliseconds timeout);

 private:
  std::optional<int> poll_locked();

  long pid_ = -1;
  void* handle_ = nullptr;         // Windows process handle
  void* output_handle_ = nullptr;  // Windows: read end of the output pipe
  int output_fd_ = -1;             // POSIX: read end of the output pipe
  std::mutex mutex_;               // guards status_ and signal_, and reaping
  std::optional<int> status_;
  std::optional<int> signal_;
};

// The commands a BROWSER variable names for url, in the order to try them:
// entries are separated by ':', words by blanks; "%s" in a word stands for the
// url ("%%" for '%'), and an entry without one gets the url as its last
// argument. Empty entries are dropped.
std::vector<std::vector<std::string>> browser_commands(std::string_view variable, const std::string& url);

// Opens url in the user's browser: on POSIX systems the commands of $BROWSER when set,
// each tried when the one before could not be started or failed, else the
// desktop's opener (xdg-open, or also when no $BROWSER command exists).
// Without check it does not wait for the opener it ends with and reports
// success; with one it waits up to that long and gives false when it could
// not be started or ended with a failure (still running at the end counts as
// opened). An entry with others after it is always awaited that long.
bool open_in_browser(const std::string& url, std::optional<std::chrono::milliseconds> check = std::nullopt);

// Whether standard output is a terminal.
bool stdout_is_terminal();

}  // namespace bw::launcher
