/*
 * Saves generated PDF and DOCX resumes through save_resume, then checks what the loaders, the
 * profile and the resume folder report. Each fixture test starts with fresh sandbox roots and a
 * reset profile, so within a test the stored files and the profile's resume_filename are the state
 * that one call leaves for the next. A refusal arrives as a UserError, which message_of turns into
 * a string to compare; tests with an earlier resume then look at it again to see that it survived.
 * Limits are tried on both sides of their edge. normalize_text is tested directly, without the
 * fixture.
 */
#include "ai/resume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "support/documents.h"
#include "support/sandbox.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::make_docx;
using test::make_pdf;

const std::string TYPE_MESSAGE = "Please choose a PDF or DOCX file for your resume.";
const std::string SIZE_MESSAGE = "That resume file is too large. Please choose a file smaller than 10 MB.";
const std::string NO_TEXT_MESSAGE =
    "We couldn't read any text from that resume. Please try a different PDF or DOCX file.";
const std::string PAGES_MESSAGE = "That PDF is too long. Please choose a PDF with 100 pages or fewer.";
const std::string TEXT_MESSAGE =
    "That resume contains too much text. Please choose a shorter resume or a version with less text.";

// Gives the refusal's sentence, or "" when the save succeeds, so a wrongly accepted file shows up
// as a mismatch with the expected sentence. Only UserError is caught; any other exception fails
// the calling test.
std::string message_of(const ResumeUpload& upload) {
  try {
    save_resume(upload);
  } catch (const UserError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::invalid_input);
    return error.what();
  }
  return "";
}

// Sorted because directory_iterator promises no order. The existence check comes first because
// iterating a missing folder would throw.
std::vector<std::string> folder_names() {
  std::vector<std::string> names;
  if (!fs::exists(paths().RESUME_DIR)) return names;
  for (const auto& entry : fs::directory_iterator(paths().RESUME_DIR))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool has_temporary() {
  for (const auto& name : folder_names())
    if (name.rfind(".resume.bw-tmp-", 0) == 0) return true;
  return false;
}

// Reads the raw profile entry, without the fallback to the stored file that load_resume_filename
// has.
std::string profile_resume_filename() { return load_profile().value("resume_filename", std::string()); }

// Each page is an empty list of lines, so the PDF has pages but no text.
std::vector<std::vector<std::string>> blank_pages(int count) { return std::vector<std::vector<std::string>>(count); }

class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_sandbox_roots();
    reset_candidate_profile_for_tests();
  }
  // A stored resume that later failures must leave alone.
  void store_previous() {
    // A failed ASSERT inside this helper leaves only the helper, not the test that called it.
    save_resume({"old.pdf", make_pdf({{"Previous Resume", "Staff Engineer"}})});
    ASSERT_EQ(load_resume_text(), "Previous Resume\nStaff Engineer");
  }
  // Checks text, name and file type together, because a half-finished replacement could change one
  // and leave the others. A leftover temporary file counts as a change too.
  void expect_previous_kept() {
    EXPECT_EQ(load_resume_text(), "Previous Resume\nStaff Engineer");
    EXPECT_EQ(load_resume_filename(), "old.pdf");
    EXPECT_TRUE(fs::exists(paths().RESUME_DIR / "resume.pdf"));
    EXPECT_FALSE(fs::exists(paths().RESUME_DIR / "resume.docx"));
    EXPECT_FALSE(has_temporary());
  }
};

TEST_F(ResumeTest, PdfWithTextLayerIsStoredWithItsText) {
  // The upper-case extension is accepted and the file is stored as resume.pdf, while the shown
  // name keeps its case. The three spaces shrink to one, and the empty middle page leaves a single
  // blank line between its neighbours.
  save_resume({"CV.PDF", make_pdf({{"Jane Doe", "Data   Analyst"}, {}, {"Acme Ltd"}})});
  EXPECT_EQ(load_resume_text(), "Jane Doe\nData Analyst\n\nAcme Ltd");
  // The file ends with a newline that load_resume_text does not return.
  EXPECT_EQ(test::read_file(paths().RESUME_TEXT_FILE), "Jane Doe\nData Analyst\n\nAcme Ltd\n");
  EXPECT_TRUE(fs::exists(paths().RESUME_DIR / "resume.pdf"));
  EXPECT_EQ(profile_resume_filename(), "CV.PDF");
  EXPECT_EQ(load_resume_filename(), "CV.PDF");
  EXPECT_FALSE(has_temporary());
}

TEST_F(ResumeTest, FolderPartsOfTheClientNameAreDropped) {
  // Both separators must be cut whatever the platform, since the name comes from the client's
  // system and not the server's.
  save_resume({"C:\\Users\\jane\\My CV.docx", make_docx({"Jane Doe"})});
  EXPECT_EQ(load_resume_filename(), "My CV.docx");
  save_resume({"/home/jane/cv.pdf", make_pdf({{"Jane Doe"}})});
  EXPECT_EQ(load_resume_filename(), "cv.pdf");
}

TEST_F(ResumeTest, RejectedFilesLeaveThePreviousResume) {
  store_previous();
  struct Case {
    std::string filename;
    std::string content;
    std::string message;
  };
  // One byte over the limit and not a PDF at all, so expecting SIZE_MESSAGE also fixes that size
  // is reported ahead of unreadable content.
  const std::string too_big(MAX_RESUME_FILE_BYTES + 1, 'x');
  // Only the last extension counts, so resume.pdf.exe is refused although its content is a PDF.
  // The 101 pages are blank too, yet the page message is expected and not the one for missing
  // text.
  const std::vector<Case> cases = {
      {"resume.doc", make_docx({"Jane"}), TYPE_MESSAGE},
      {"resume.txt", "Jane Doe", TYPE_MESSAGE},
      {"resume", make_pdf({{"Jane"}}), TYPE_MESSAGE},
      {"", make_pdf({{"Jane"}}), TYPE_MESSAGE},
      {"resume.pdf.exe", make_pdf({{"Jane"}}), TYPE_MESSAGE},
      {"big.pdf", too_big, SIZE_MESSAGE},
      {"scan.pdf", make_pdf(blank_pages(2)), NO_TEXT_MESSAGE},
      {"long.pdf", make_pdf(blank_pages(101)), PAGES_MESSAGE},
      {"empty.docx", make_docx({"", "  \t "}), NO_TEXT_MESSAGE},
      {"big.docx", make_docx({std::string(MAX_RESUME_TEXT_CHARS + 1, 'a')}), TEXT_MESSAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    EXPECT_EQ(message_of({c.filename, c.content}), c.message);
    expect_previous_kept();
  }
}

TEST_F(ResumeTest, WrongTypeWritesNothing) {
  EXPECT_EQ(message_of({"resume.txt", "Jane Doe"}), TYPE_MESSAGE);
  EXPECT_FALSE(fs::exists(paths().RESUME_TEXT_FILE));
  EXPECT_FALSE(has_temporary());
  EXPECT_EQ(load_resume_filename(), "");
}

TEST_F(ResumeTest, FileSizeLimitAtItsBoundary) {
  test::PdfOptions options;
  // The document is built to an exact byte count; the ASSERT below confirms it, as a file of
  // another size would not test the edge.
  options.exact_size = MAX_RESUME_FILE_BYTES;
  const std::string exact = make_pdf({{"Jane Doe"}}, options);
  ASSERT_EQ(exact.size(), MAX_RESUME_FILE_BYTES);
  save_resume({"exact.pdf", exact});
  EXPECT_EQ(load_resume_text(), "Jane Doe");

  options.exact_size = MAX_RESUME_FILE_BYTES + 1;
  EXPECT_EQ(message_of({"over.pdf", make_pdf({{"Jane Doe"}}, options)}), SIZE_MESSAGE);
  EXPECT_EQ(load_resume_filename(), "exact.pdf");
}

TEST_F(ResumeTest, PageLimitAtItsBoundary) {
  auto pages = blank_pages(100);
  // Index 99 is the hundredth page. Finding its text shows that reading reaches the last allowed
  // page, and the 99 blank pages before it add no leading newlines.
  pages[99] = {"Last page"};
  save_resume({"hundred.pdf", make_pdf(pages)});
  EXPECT_EQ(load_resume_text(), "Last page");
  pages.push_back({"One more"});
  EXPECT_EQ(message_of({"more.pdf", make_pdf(pages)}), PAGES_MESSAGE);
  EXPECT_EQ(load_resume_text(), "Last page");
}

TEST_F(ResumeTest, TextLimitAtItsBoundary) {
  // Two paragraphs joined by a blank line: exactly the limit.
  const std::size_t half = (MAX_RESUME_TEXT_CHARS - 2) / 2;
  // The two joining newlines count towards the limit: half + 2 + half. This comes out exact only
  // for an even limit, because the division drops a remainder.
  save_resume({"limit.docx", make_docx({std::string(half, 'a'), std::string(half, 'b')})});
  EXPECT_EQ(load_resume_text().size(), MAX_RESUME_TEXT_CHARS);
  // Characters, not bytes: "é" is two bytes.
  std::string accented;
  // Adds one character and two bytes per turn, hence the doubled size expected below. A limit
  // counted in bytes would refuse this text.
  for (std::size_t i = 0; i < MAX_RESUME_TEXT_CHARS; ++i) accented += "\xC3\xA9";
  save_resume({"accented.docx", make_docx({accented})});
  EXPECT_EQ(load_resume_text().size(), 2 * MAX_RESUME_TEXT_CHARS);
  EXPECT_EQ(message_of({"over.docx", make_docx({accented + "e"})}), TEXT_MESSAGE);
}

TEST_F(ResumeTest, PdfTextLimitApplies) {
  // Grows by 7 characters at a time and stops at 84, the first multiple of 7 that is not below 80.
  std::string line;
  while (line.size() < 80) line += "abc de ";
  // 30 pages of 48 lines with 84 characters are 120,960 characters before whitespace is tidied.
  // With only 30 pages the page limit cannot be what refuses the file.
  const std::vector<std::vector<std::string>> pages(30, std::vector<std::string>(48, line));
  EXPECT_EQ(message_of({"dense.pdf", make_pdf(pages)}), TEXT_MESSAGE);
}

TEST_F(ResumeTest, DocxAfterPdfReplacesIt) {
  save_resume({"cv.pdf", make_pdf({{"From the PDF"}})});
  save_resume({"cv.docx", make_docx({"From the DOCX"})});
  // A save must remove the stored file of the other type, or two resumes would lie side by side.
  EXPECT_FALSE(fs::exists(paths().RESUME_DIR / "resume.pdf"));
  EXPECT_TRUE(fs::exists(paths().RESUME_DIR / "resume.docx"));
  EXPECT_EQ(load_resume_text(), "From the DOCX");
  EXPECT_EQ(load_resume_filename(), "cv.docx");
  save_resume({"again.PDF", make_pdf({{"From the PDF again"}})});
  EXPECT_FALSE(fs::exists(paths().RESUME_DIR / "resume.docx"));
  EXPECT_EQ(load_resume_text(), "From the PDF again");
}

TEST_F(ResumeTest, DeleteForgetsEverything) {
  save_resume({"cv.pdf", make_pdf({{"Jane"}})});
  delete_resume();
  EXPECT_EQ(load_resume_text(), "");
  EXPECT_EQ(load_resume_filename(), "");
  // The key itself has to go, not just its value.
  EXPECT_FALSE(load_profile().contains("resume_filename"));
  EXPECT_FALSE(fs::exists(paths().RESUME_DIR / "resume.pdf"));
  EXPECT_FALSE(fs::exists(paths().RESUME_TEXT_FILE));
  delete_resume();  // nothing left to delete is fine
}

TEST_F(ResumeTest, FilenameFallsBackToTheStoredFile) {
  // Places the file by hand instead of through save_resume, so the profile holds no name and the
  // fallback has to supply one. The content is never parsed here; "x" is enough.
  fs::create_directories(paths().RESUME_DIR);
  test::write_file(paths().RESUME_DIR / "resume.docx", "x");
  EXPECT_EQ(load_resume_filename(), "resume.docx");
  // With both types present, the PDF is preferred.
  test::write_file(paths().RESUME_DIR / "resume.pdf", "x");
  EXPECT_EQ(load_resume_filename(), "resume.pdf");
  // A name made of spaces counts as no name.
  update_profile([](ordered_json& profile) { profile["resume_filename"] = "  "; });
  EXPECT_EQ(load_resume_filename(), "resume.pdf");
}

TEST_F(ResumeTest, InvalidUtf8NameIsStoredReadably) {
  // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, whose encoding is EF BF BD, so
  // the stored name is valid text.
  save_resume({"cv\xFF.pdf", make_pdf({{"Jane"}})});
  EXPECT_EQ(load_resume_filename(), "cv\xEF\xBF\xBD.pdf");
}

TEST(NormalizeText, Rules) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Runs of three or more newlines shrink to two, but a line holding a space breaks a run: in the
  // eighth case each group of three shrinks on its own, and the seventh stays as it is. The NUL
  // case passes its length, 3, because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"a\n\n\n\n\n\nb", "a\n\nb"},
      {"Name\tTitle\t\tYear", "Name Title Year"},
      {"a \t  b", "a b"},
      {std::string("a\0b", 3), "ab"},
      {"  \n lead and trail \n\t ", "lead and trail"},
      {"a\n\nb", "a\n\nb"},
      {"a\n \n \nb", "a\n \n \nb"},
      {"a\n\n\n \n\n\nb", "a\n\n \n\nb"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace bw
