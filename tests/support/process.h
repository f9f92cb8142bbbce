// Child processes, ports and waiting, for process-level tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bw::test {

// A running child with its standard output and error captured to files.
class Process {
 public:
  struct Options {
    std::vector<std::string> args;               // without the program
    std::map<std::string, std::string> env;      // added to (or replacing) the test's environment
    std::vector<std::string> unset_env;
    std::filesystem::path working_dir;
    std::optional<std::string> stdin_text;
  };
  Process(const std::filesystem::path& program, Options options);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Exit status, or -signal when killed; nothing on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool running();
  void kill(int signal = 9);
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_file_, err_file_, in_file_;
};

struct RunResult {
  int status = -1;
  std::string out, err;
};
// Runs to completion (killing it after the timeout, status then -9).
RunResult run_process(const std::filesystem::path& program, Process::Options options,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A TCP port on 127.0.0.1 that nothing listens on right now (not 43123..43222).
int free_port();

// Polls predicate every 20 ms until it holds or the timeout passes.
bool wait_for(const std::function<bool()>& predicate,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

struct HttpResult {
  int status = 0;  // 0: no answer
  std::string body;
  std::map<std::string, std::string> headers;
};
HttpResult http_get(int port, const std::string& path, const std::map<std::string, std::string>& headers = {});
HttpResult http_post(int port, const std::string& path, const std::string& body,
                     const std::string& content_type = "application/x-www-form-urlencoded",
                     const std::map<std::string, std::string>& headers = {});
HttpResult http_request(int port, const std::string& method, const std::string& path, const std::string& body = {},
                        const std::string& content_type = {}, const std::map<std::string, std::string>& headers = {});

// Waits until GET /health answers {"ok": true}.
bool wait_until_healthy(int port, std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace bw::test
