// Starting the server: detached into its own session with its standard
// streams on the null device, or attached for a one-shot run.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bw::launcher {

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program
  std::filesystem::path working_dir;
};

enum class StreamMode {
  detached,  // own session, stdin, stdout and stderr on the null device
  attached,  // stdin on the null device, stdout and stderr shared with this process
};

// One started child. The destructor neither waits for nor stops it: a started
// server outlives the launcher.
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
  void terminate();
  void kill();
  long pid() const { return pid_; }

 private:
  long pid_ = -1;
  void* handle_ = nullptr;  // Windows process handle
  std::optional<int> status_;
};

// Opens url in the user's default browser. Without check it does not wait
// and reports success; with one it waits up to that long for the opener and
// gives false when it could not be started or ended with a failure (still
// running at the end counts as opened).
bool open_in_browser(const std::string& url, std::optional<std::chrono::milliseconds> check = std::nullopt);

// Whether standard output is a terminal.
bool stdout_is_terminal();

}  // namespace bw::launcher
