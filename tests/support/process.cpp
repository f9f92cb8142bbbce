/*
 * Runs programs as child processes and talks to local servers over HTTP. The Process constructor
 * forks and execs with input and output tied to files, so a child never stalls on a full pipe and
 * its output can be read at any time. running() reaps the child and records its status; wait(),
 * kill() and the destructor build on that record, and run_process strings the steps together. The
 * HTTP helpers funnel into http_request, which wait_until_healthy polls through wait_for.
 */
#include "support/process.h"

#include <httplib.h>

#include <csignal>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/sandbox.h"

extern char** environ;

namespace bw::test {

namespace {
// The pid keeps names apart between processes that share the data root, the counter within one
// process.
std::filesystem::path capture_file(const std::string& tag) {
  static int counter = 0;
  return sandbox_data_root() / ("proc-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + tag);
}
}  // namespace

Process::Process(const std::filesystem::path& program, Options options) {
  out_file_ = capture_file(".out");
  err_file_ = capture_file(".err");
  if (options.stdin_text) {
    in_file_ = capture_file(".in");
    write_file(in_file_, *options.stdin_text);
  }
  // Later steps win: inherited variables, then removals, then the caller's values, so a name both
  // unset and set ends up set.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // Splits at the first equals sign, so A=b=c gives A the value b=c.
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;

  std::vector<std::string> argv_storage{program.string()};
  argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_storage;
  for (const auto& [k, v] : env) env_storage.push_back(k + "=" + v);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // These pointers refer into argv_storage and env_storage, which must not change before execve.
    std::vector<char*> argv, envp;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The files are opened before chdir, so relative capture paths still resolve against the
    // parent's directory.
    int in = ::open(in_file_.empty() ? "/dev/null" : in_file_.c_str(), O_RDONLY);
    int out = ::open(out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setpgid(0, 0);
    // A relative program path is resolved after this chdir, and execve does not search PATH.
    if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) _exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    // A failed exec shows up as exit status 127, not as an exception from the constructor.
    _exit(127);
  }
}

// Killing alone would leave a zombie; the wait reaps it, for at most five seconds.
Process::~Process() {
  if (running()) {
    kill(SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

// Not a pure query: the call that finds the child ended stores its status, 3 for exit(3) or -9 for
// SIGKILL. Later calls stop at that record, since the pid may by then belong to another process.
bool Process::running() {
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
  }
  return r == 0;
}

// Checks the child before the deadline, so a zero timeout still collects one that has already
// ended. After a timeout the child keeps running.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

// Does nothing once the child is reaped, as its pid may have been reused.
void Process::kill(int signal) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::string Process::stdout_text() const { return read_file(out_file_); }
std::string Process::stderr_text() const { return read_file(err_file_); }

RunResult run_process(const std::filesystem::path& program, Process::Options options,
                      std::chrono::milliseconds timeout) {
  Process p(program, std::move(options));
  RunResult result;
  auto status = p.wait(timeout);
  if (!status) {
    p.kill(SIGKILL);
    // Waits for the killed child to go, so the output read below is no longer growing. The
    // reported -9 equals what running() gives for a death by SIGKILL.
    status = p.wait(std::chrono::seconds(5));
    result.status = -9;
  } else {
    result.status = *status;
  }
  result.out = p.stdout_text();
  result.err = p.stderr_text();
  return result;
}

// Probes random loopback ports by binding, at most 200 times. The socket is closed again, so the
// returned port is not reserved.
int free_port() {
  static std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> dist(20000, 40000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = dist(rng);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    if (ok) return port;
  }
  throw std::runtime_error("no free port");
}

// The predicate runs at least once, even with a zero timeout, and a slow predicate can overrun the
// deadline.
bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

HttpResult http_request(int port, const std::string& method, const std::string& path, const std::string& body,
                        const std::string& content_type, const std::map<std::string, std::string>& headers) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(30, 0);
  httplib::Request request;
  request.method = method;
  request.path = path;
  request.body = body;
  for (const auto& [k, v] : headers) request.headers.emplace(k, v);
  if (!content_type.empty()) request.headers.emplace("Content-Type", content_type);
  HttpResult result;
  auto response = client.send(request);
  // Without a response, such as a refused connection, the caller gets an untouched HttpResult and
  // no exception.
  if (!response) return result;
  result.status = response->status;
  result.body = response->body;
  // A response header that occurs more than once keeps its last value.
  for (const auto& [k, v] : response->headers) result.headers[k] = v;
  return result;
}

HttpResult http_get(int port, const std::string& path, const std::map<std::string, std::string>& headers) {
  return http_request(port, "GET", path, {}, {}, headers);
}

HttpResult http_post(int port, const std::string& path, const std::string& body, const std::string& content_type,
                     const std::map<std::string, std::string>& headers) {
  return http_request(port, "POST", path, body, content_type, headers);
}

// A server that is not listening yet just fails this check, and polling goes on.
bool wait_until_healthy(int port, std::chrono::milliseconds timeout) {
  return wait_for([&] {
    auto r = http_get(port, "/health");
    return r.status == 200 && r.body.find("true") != std::string::npos;
  }, timeout);
}

}  // namespace bw::test
