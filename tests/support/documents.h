// Small PDF and DOCX files made on the spot, so document tests need no
// binary fixtures.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace bw::test {

struct PdfOptions {
  // An /Encrypt dictionary whose user password is not empty: readers can
  // open the file only with the password.
  bool password_protected = false;
  // When non-zero, a comment pads the file to exactly this many bytes.
  std::size_t exact_size = 0;
};

// One page per entry; each page shows its lines in Helvetica (ASCII text).
// A page without lines carries only a filled rectangle, like a scan.
std::string make_pdf(const std::vector<std::vector<std::string>>& pages, const PdfOptions& options = {});

// A zip archive of the given entries (name, content), deflated.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

// word/document.xml around the given body markup.
std::string docx_document_xml(const std::string& body_markup);
// A whole DOCX whose body holds one paragraph per text (XML-escaped, one run
// each) followed by extra_body markup.
std::string make_docx(const std::vector<std::string>& paragraphs, const std::string& extra_body = "");
std::string make_docx_from_body(const std::string& body_markup);

}  // namespace bw::test
