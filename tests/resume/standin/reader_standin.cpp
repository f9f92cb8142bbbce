// Stands in for the resume reader: does what the resume file's content names
// (hang, crash, forge a sentence, talk and fail), to test how the server
// takes a reader that misbehaves.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  const std::string what = content.str();
  if (what == "hang") std::this_thread::sleep_for(std::chrono::hours(1));
  if (what == "crash") std::abort();
  if (what == "forge") {
    std::ofstream(argv[2], std::ios::binary) << "<script>alert(1)</script>";
    return 3;
  }
  if (what == "talk") {
    for (int i = 0; i < 100000; ++i) std::fputs("poppler: syntax error at offset 123\n", stdout);
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary) << "Text of " << what;
  return 0;
}
