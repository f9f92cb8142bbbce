// The fake AI server as a program, as tests of the real executables use it:
// a script at start, more over HTTP, the request log, and generate_json
// pointed at it through the endpoint rewrites.
#include "ai_fixture.h"
#include "support/process.h"

namespace bw::test {
namespace {

struct RunningFake {
  std::unique_ptr<Process> process;
  int port = 0;
  nlohmann::json endpoints;
};

RunningFake start_fake(const std::vector<std::string>& args) {
  RunningFake fake;
  Process::Options options;
  options.args = args;
  fake.process = std::make_unique<Process>(build_bin_dir() / "fake_ai_server", options);
  EXPECT_TRUE(wait_for([&] {
    try {
      const auto out = fake.process->stdout_text();
      return std::count(out.begin(), out.end(), '\n') >= 2;
    } catch (const std::exception&) {
      return false;  // the output file is not there yet
    }
  }));
  const std::string out = fake.process->stdout_text();
  const auto line_end = out.find('\n');
  fake.port = std::stoi(out.substr(5, line_end - 5));
  fake.endpoints = nlohmann::json::parse(out.substr(line_end + 1));
  return fake;
}

TEST_F(AiTest, ProgramIsScriptedAtStartAndOverHttp) {
  TempDir dir;
  write_file(dir / "script.json", R"({"answers": {"job_title_suggestions": {"job_titles": ["From file"]}},
                                      "keys": {"anthropic": ")" +
                                      ANTHROPIC_KEY + R"("}})");
  auto fake = start_fake({"--script", (dir / "script.json").string()});
  ASSERT_GT(fake.port, 0);
  EXPECT_EQ(fake.endpoints["https://api.openai.com"], "http://127.0.0.1:" + std::to_string(fake.port) + "/openai");
  http::override_process_rewrites_for_tests(http::EndpointRewrites(fake.endpoints));

  save_api_key("anthropic", ANTHROPIC_KEY);
  EXPECT_EQ(generate_json("x", title_schema(), "job_title_suggestions")["job_titles"][0], "From file");

  const auto scripted = http_post(fake.port, "/_fake/script",
                                  R"({"answers": {"job_title_suggestions": {"job_titles": ["Over HTTP"]}},
                                      "faults": [{"kind": "pause_turn"}]})",
                                  "application/json");
  EXPECT_EQ(scripted.status, 200) << scripted.body;
  EXPECT_EQ(generate_json("x", title_schema(), "job_title_suggestions")["job_titles"][0], "Over HTTP");

  const auto log = http_get(fake.port, "/_fake/requests");
  ASSERT_EQ(log.status, 200);
  const auto requests = nlohmann::json::parse(log.body);
  ASSERT_EQ(requests.size(), 3u);  // one call, then a paused turn and its continuation
  EXPECT_EQ(requests[0]["provider"], "anthropic");
  EXPECT_EQ(requests[0]["path"], "/v1/messages");
  EXPECT_EQ(requests[0]["purpose"], "job_title_suggestions");
  EXPECT_EQ(requests[2]["body"]["messages"].size(), 2u);

  EXPECT_EQ(http_post(fake.port, "/_fake/reset", "", "application/json").status, 200);
  EXPECT_EQ(nlohmann::json::parse(http_get(fake.port, "/_fake/requests").body).size(), 0u);
  EXPECT_EQ(http_post(fake.port, "/_fake/script", "not json", "application/json").status, 400);
  fake.process->kill(15);
  EXPECT_TRUE(fake.process->wait(std::chrono::seconds(10)).has_value());
}

}  // namespace
}  // namespace bw::test
