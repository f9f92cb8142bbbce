// The readers on their own, including files built to hurt them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ai/resume_reader.h"
#include "foundation/errors.h"
#include "support/documents.h"
#include "support/sandbox.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::make_docx;
using test::make_docx_from_body;
using test::make_pdf;
using test::make_zip;

class ExtractionTest : public ::testing::Test {
 protected:
  // Writes the content under the test's own folder and returns the path. The name matters, since
  // its extension selects the reader.
  fs::path file(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    test::write_file(path, content);
    return path;
  }
  // Returns the message of a refusal, or a marker that equals no expected message if the text was
  // read. Exceptions other than UserError pass through and fail the test.
  std::string failure(const std::string& name, const std::string& content) {
    try {
      extract_resume_text(file(name, content));
    } catch (const UserError& error) {
      return error.what();
    }
    return "(no error)";
  }
  test::TempDir dir_;
};

const std::string PDF_UNREADABLE =
    "We couldn't open that PDF. Please check the file or choose a different PDF or DOCX file.";
const std::string DOCX_UNREADABLE =
    "We couldn't open that DOCX file. Please check the file or choose a different PDF or DOCX file.";
const std::string DOCX_TOO_LARGE = "That DOCX file is too large once unpacked. Please choose a smaller file.";

TEST_F(ExtractionTest, PdfPagesInOrderBlankOnesDropped) {
  const auto text = extract_pdf_text(file("a.pdf", make_pdf({{"First page", "second line"}, {}, {"Third (page)"}})));
  // Lines of a page are joined by one line feed and pages by a blank line. The empty second page
  // adds no separator of its own.
  EXPECT_EQ(text, "First page\nsecond line\n\nThird (page)");
}

TEST_F(ExtractionTest, DocxBodyParagraphsOnly) {
  const std::string body =
      "<w:p><w:r><w:t>Jane</w:t></w:r><w:r><w:t xml:space=\"preserve\"> Doe</w:t></w:r></w:p>"
      "<w:p/>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>In a table</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:t>Skills</w:t><w:tab/><w:t>C++</w:t><w:tab/><w:tab/><w:t>SQL</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Line one</w:t><w:br/><w:t>Line two</w:t><w:cr/><w:t>Line three</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>See </w:t></w:r><w:hyperlink r:id=\"rId9\"><w:r><w:t>my site</w:t></w:r></w:hyperlink></w:p>"
      "<w:p><w:r><w:t>Tom &amp; Jerry &#x263A;</w:t></w:r></w:p>";
  // Runs are joined without a gap, and the empty paragraph and the table text leave no trace. One
  // tab and two tabs in a row both become a single space, while w:br and w:cr become line feeds.
  // Text inside a hyperlink is kept. The last three bytes are U+263A in UTF-8.
  EXPECT_EQ(extract_docx_text(file("a.docx", make_docx_from_body(body))),
            "Jane Doe\n\nSkills C++ SQL\n\nLine one\nLine two\nLine three\n\nSee my site\n\nTom & Jerry \xE2\x98\xBA");
}

// Elements must be recognised without relying on the usual w: prefix, which XML lets a writer
// choose freely.
TEST_F(ExtractionTest, DocxWithOtherNamespacePrefix) {
  const std::string xml =
      "<x:document xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><x:body>"
      "<x:p><x:r><x:t>Prefixed</x:t></x:r></x:p></x:body></x:document>";
  EXPECT_EQ(extract_docx_text(file("p.docx", make_zip({{"word/document.xml", xml}}))), "Prefixed");
}

TEST_F(ExtractionTest, ExtensionDecidesTheReader) {
  EXPECT_EQ(extract_resume_text(file("UPPER.DOCX", make_docx({"Upper"}))), "Upper");
  // The content is a valid DOCX, yet the name decides: an unknown extension is refused. The check
  // ignores case, as the line above shows.
  EXPECT_EQ(failure("a.odt", make_docx({"x"})), "Please choose a PDF or DOCX file for your resume.");
}

TEST_F(ExtractionTest, HostileAndDamagedFiles) {
  // Entities defined in a DTD grow to gigabytes if a parser expands them.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY lol \"lol\">";
  // Each level refers ten times to the one below, so lol9 stands for 10^9 copies of "lol", about 3
  // GB of text from a few hundred bytes.
  for (int level = 1; level <= 9; ++level) {
    std::string value;
    // Level 1 points at the plain entity lol, which has no number.
    for (int i = 0; i < 10; ++i) value += "&lol" + (level == 1 ? std::string() : std::to_string(level - 1)) + ";";
    laughs += "<!ENTITY lol" + std::to_string(level) + " \"" + value + "\">";
  }
  laughs +=
      "]><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
      "<w:p><w:r><w:t>&lol9;</w:t></w:r></w:p></w:body></w:document>";

  const std::string pdf = make_pdf({{"Jane"}});
  test::PdfOptions locked;
  locked.password_protected = true;
  struct Case {
    std::string name;
    std::string content;
    std::string message;
  };
  // Besides damaged files, this swaps contents and names: a DOCX called .pdf and a PDF called
  // .docx both fail in the reader their name selects. The bomb entry unpacks to 21 MiB of spaces
  // and is refused for its size, with a message of its own.
  const std::vector<Case> cases = {
      {"text.pdf", "Just some text, no PDF at all", PDF_UNREADABLE},
      {"empty.pdf", "", PDF_UNREADABLE},
      {"cut.pdf", pdf.substr(0, 40), PDF_UNREADABLE},
      {"locked.pdf", make_pdf({{"Secret"}}, locked),
       "That PDF is protected with a password. Please choose a PDF without a password."},
      {"zipped.pdf", make_docx({"x"}), PDF_UNREADABLE},
      {"text.docx", "Just some text", DOCX_UNREADABLE},
      {"pdf.docx", pdf, DOCX_UNREADABLE},
      {"nodoc.docx", make_zip({{"word/other.xml", "<a/>"}}), DOCX_UNREADABLE},
      {"notxml.docx", make_zip({{"word/document.xml", "<w:document><unclosed"}}), DOCX_UNREADABLE},
      {"nobody.docx", make_zip({{"word/document.xml", "<w:document xmlns:w=\"x\"/>"}}), DOCX_UNREADABLE},
      {"laughs.docx", make_zip({{"word/document.xml", laughs}}), DOCX_UNREADABLE},
      {"bomb.docx", make_zip({{"word/document.xml", std::string(21 * 1024 * 1024, ' ')}}), DOCX_TOO_LARGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(c.name, c.content), c.message);
  }
}

TEST_F(ExtractionTest, DeeplyNestedMarkupIsNoProblem) {
  std::string xml =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
      "<w:p><w:r><w:t>Kept</w:t></w:r></w:p>";
  // A reader that calls itself for each level could run out of stack at 200000 levels. The
  // paragraph before the nesting must still come through.
  for (int i = 0; i < 200000; ++i) xml += "<w:sdt>";
  for (int i = 0; i < 200000; ++i) xml += "</w:sdt>";
  xml += "</w:body></w:document>";
  EXPECT_EQ(extract_docx_text(file("deep.docx", make_zip({{"word/document.xml", xml}}))), "Kept");
}

// Offsets of the uncompressed-size fields of the one entry of a zip.
void shrink_declared_size(std::string& zip, std::uint32_t declared) {
  // Writes four bytes, lowest first, as the zip format requires: 1000 is 0x3E8 and becomes E8 03
  // 00 00.
  auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((declared >> (8 * i)) & 0xFF);
  };
  ASSERT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
  // A zip states the unpacked size twice: 22 bytes into the local header, and 24 bytes into the
  // central directory record. Both are changed so that they agree with each other.
  put32(22);
  const auto central = zip.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  put32(central + 24);
}

TEST_F(ExtractionTest, ZipThatUnderstatesItsSizeIsCutOff) {
  std::string body = "<w:p><w:r><w:t>";
  // 30 MiB of text against a declared 1000 bytes, so the declared size alone cannot reveal the
  // excess.
  body += std::string(30 * 1024 * 1024, 'a');
  body += "</w:t></w:r></w:p>";
  std::string zip = make_zip({{"word/document.xml", test::docx_document_xml(body)}});
  shrink_declared_size(zip, 1000);
  const std::string message = failure("liar.docx", zip);
  // Either refusal is accepted: the reader may hit its size limit while unpacking, or reject the
  // archive because the sizes do not agree.
  EXPECT_TRUE(message == DOCX_TOO_LARGE || message == DOCX_UNREADABLE) << message;
}

}  // namespace
}  // namespace bw
