// BrindlewickResumeReader: reads one resume file's text for the server, in a
// process of its own with limits on its memory, time and output, so that a
// file built to hurt a parser can only end this process.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "ai/resume_reader.h"
#include "foundation/errors.h"

namespace {

#if !defined(_WIN32)
void limit(int resource, rlim_t value) {
  const rlimit bound{value, value};
  setrlimit(resource, &bound);
}
#endif

void apply_limits() {
#if !defined(_WIN32)
  limit(RLIMIT_CPU, 20);
  limit(RLIMIT_FSIZE, 16 << 20);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of address space up front.
  limit(RLIMIT_AS, rlim_t{1} << 31);
#endif
#endif
}

bool write_output(const char* path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: BrindlewickResumeReader <resume file> <output file>\n", stderr);
    return 2;
  }
  apply_limits();
  try {
    return write_output(argv[2], bw::extract_resume_text(argv[1])) ? 0 : 1;
  } catch (const bw::UserError& refused) {
    return write_output(argv[2], refused.what()) ? bw::RESUME_READER_REFUSED : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
