// The server reads resumes only through the reader program: a reader that
// hangs, crashes, floods its output or claims a sentence of its own leaves the
// user with the plain sentence for an unreadable file and the previous resume
// untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ai/resume.h"
#include "foundation/errors.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "support/documents.h"
#include "support/sandbox.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReaderIsolationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_sandbox_roots();
    reset_candidate_profile_for_tests();
    save_resume({"old.pdf", test::make_pdf({{"Previous Resume"}})});
    override_resume_reader_for_tests(executable_dir() / "bw_resume_reader_standin", 1500ms);
  }
  void TearDown() override { override_resume_reader_for_tests({}); }

  static std::string refusal(const ResumeUpload& upload) {
    try {
      save_resume(upload);
    } catch (const UserError& error) {
      return error.what();
    }
    return "(saved)";
  }
};

TEST_F(ReaderIsolationTest, AMisbehavingReaderGivesThePlainSentenceAndKeepsThePreviousResume) {
  const std::string pdf = "We couldn't open that PDF. Please check the file or choose a different PDF or DOCX file.";
  const std::string docx =
      "We couldn't open that DOCX file. Please check the file or choose a different PDF or DOCX file.";
  const struct {
    const char* filename;
    const char* content;
    std::string sentence;
  } cases[] = {
      {"hang.pdf", "hang", pdf},
      {"crash.docx", "crash", docx},
      {"forged.pdf", "forge", pdf},
      {"talk.pdf", "talk", pdf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal({c.filename, c.content}), c.sentence);
    // A hung reader is stopped at its time limit, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    EXPECT_EQ(load_resume_text(), "Previous Resume");
    EXPECT_EQ(load_resume_filename(), "old.pdf");
    for (const auto& entry : fs::directory_iterator(paths().RESUME_DIR))
      EXPECT_NE(entry.path().filename().string().rfind(".resume.bw-tmp-", 0), 0u) << entry.path();
  }
}

TEST_F(ReaderIsolationTest, TheReadersTextIsWhatIsStored) {
  save_resume({"new.docx", "Jane Doe"});
  EXPECT_EQ(load_resume_text(), "Text of Jane Doe");
  EXPECT_EQ(load_resume_filename(), "new.docx");
}

}  // namespace
}  // namespace bw
