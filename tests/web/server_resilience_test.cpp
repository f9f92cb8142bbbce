// The real server against clients that go away mid-answer and against
// signals: it keeps serving, or it says in app.log why it ended.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "support/process.h"
#include "support/sandbox.h"

// AddressSanitizer handles the fault signals itself (GCC and Clang name it
// differently).
#if defined(__SANITIZE_ADDRESS__)
#define BW_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BW_UNDER_ASAN 1
#endif
#endif

namespace bw::web {
namespace {

using namespace std::chrono_literals;
using test::AppTree;
using test::Process;

class ServerResilienceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_tree_ = new AppTree(); }
  static void TearDownTestSuite() {
    delete shared_tree_;
    shared_tree_ = nullptr;
  }
  void SetUp() override { std::filesystem::remove_all(tree_.data_dir()); }

  std::unique_ptr<Process> start_serving(int port) {
    Process::Options options;
    options.args = {"--port", std::to_string(port)};
    auto server = std::make_unique<Process>(tree_.server(), options);
    EXPECT_TRUE(test::wait_until_healthy(port)) << server->stderr_text();
    return server;
  }
  std::string app_log() const {
    const auto file = tree_.data_dir() / "logs" / "app.log";
    return std::filesystem::exists(file) ? test::read_file(file) : std::string();
  }
  static AppTree* shared_tree_;
  AppTree& tree_ = *shared_tree_;
};

AppTree* ServerResilienceTest::shared_tree_ = nullptr;

// Asks for the path, reads the first bytes of the answer and resets the
// connection while the server is still writing. False when no answer began.
bool request_and_hang_up(int port, const std::string& path) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // A small receive window, so the server is left with most of the answer.
  int window = 4096;
  ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  timeval timeout{5, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool began = false;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: keep-alive\r\n\r\n";
    if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[1024];
      began = ::recv(sock, buffer, sizeof buffer, 0) > 0;
    }
  }
  linger abort_close{1, 0};  // RST: the server's next write finds the peer gone
  ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
  ::close(sock);
  return began;
}

TEST_F(ServerResilienceTest, ClientsThatHangUpMidAnswerDoNotEndTheServer) {
  // An answer of 8 MiB, far more than the socket buffers hold.
  tree_.write_file("App/icons/ui/large-test-image.png", std::string(8 << 20, 'x'));
  const int port = test::free_port();
  auto server = start_serving(port);
  int began = 0;
  for (int i = 0; i < 200; ++i) {
    if (request_and_hang_up(port, "/icons/ui/large-test-image.png")) ++began;
    ASSERT_TRUE(server->running()) << "ended after " << i + 1 << " hang-ups; status " << server->wait(1s).value_or(0);
  }
  EXPECT_EQ(began, 200);
  const auto health = test::http_get(port, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"ok": true})");
  const auto whole = test::http_get(port, "/icons/ui/large-test-image.png");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), std::size_t{8 << 20});
  EXPECT_EQ(app_log().find("ended"), std::string::npos) << app_log();
  std::filesystem::remove(tree_.app_dir() / "icons" / "ui" / "large-test-image.png");
}

TEST_F(ServerResilienceTest, AServerEndedBySignalSaysSoInTheAppLog) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tree_.data_dir());
    const int port = test::free_port();
    auto server = start_serving(port);
    server->kill(c.signal);
    const auto status = server->wait(10s);
    ASSERT_TRUE(status);
#if !defined(BW_UNDER_ASAN)
    EXPECT_EQ(*status, -c.signal) << "the process still ends by the signal";
#endif
    const std::regex line(
        "\\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\[ERROR\\] Brindlewick server on port " +
        std::to_string(port) + " ended by signal " + c.name + " \\(" + std::to_string(c.signal) + "\\)\\.\\n");
    EXPECT_TRUE(std::regex_search("\n" + app_log(), line)) << app_log();
  }
}

}  // namespace
}  // namespace bw::web
