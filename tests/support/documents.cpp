/*
 * Turns plain text into the bytes of PDF, zip and DOCX files. The PDF is written by hand: its
 * objects are collected first, then laid out while their offsets are noted for the cross-reference
 * table, and make_pdf rebuilds the whole file until it has the requested size. A DOCX is a zip of
 * three XML parts, so make_docx wraps its paragraphs in markup and hands them through
 * make_docx_from_body to make_zip. The archive goes to a temporary file and is read back from
 * there.
 */
#include "support/documents.h"

#include <zip.h>

#include <cstdio>
#include <stdexcept>

#include "support/sandbox.h"

namespace bw::test {

namespace {

// Parentheses delimit a PDF string and the backslash escapes, so these three get a backslash in
// front: a(b becomes (a\(b).
std::string pdf_string(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

std::string build_pdf(const std::vector<std::vector<std::string>>& pages, bool protect, std::size_t padding) {
  std::vector<std::string> objects;  // object n is objects[n - 1]
  const std::size_t page_count = pages.size();
  // 1 catalog, 2 page tree, 3 font, then a page and its content per page.
  std::string kids;
  // Page i is object 4 + 2i and its content stream 5 + 2i, so two pages give the kids 4 and 6. The
  // push_back order below has to match, or references point at the wrong objects.
  for (std::size_t i = 0; i < page_count; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_count) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < page_count; ++i) {
    std::string content;
    if (pages[i].empty()) {
      // A grey box with a margin of 72 on the 612 x 792 page (612 - 2 * 72 = 468). There is no
      // text operator, so text extraction finds nothing.
      content = "0.5 g 72 72 468 648 re f\n";
    } else {
      // T* moves down by the 14-point leading. Nothing wraps or starts a new page: a 54th line
      // would sit at 740 - 53 * 14 = -2, below the page.
      content = "BT /F1 11 Tf 14 TL 72 740 Td\n";
      for (const auto& line : pages[i]) content += pdf_string(line) + " Tj T*\n";
      content += "ET\n";
    }
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }
  std::string encrypt_ref;
  if (protect) {
    const std::string filler(32, 'Q');
    // Appended last so the page numbers above stay valid; with two pages this becomes object 8.
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O (" + filler + ") /U (" + filler + ") >>");
    encrypt_ref = " /Encrypt " + std::to_string(objects.size()) +
                  " 0 R /ID [<00112233445566778899aabbccddeeff> "
                  "<00112233445566778899aabbccddeeff>]";
  }

  std::string out = "%PDF-1.4\n";
  // Goes in ahead of the objects, so the recorded offsets include it. It costs padding + 2 bytes,
  // counting the percent sign and the newline.
  if (padding > 0) out += "%" + std::string(padding, 'x') + "\n";
  std::vector<std::size_t> offsets;
  for (std::size_t n = 0; n < objects.size(); ++n) {
    offsets.push_back(out.size());
    out += std::to_string(n + 1) + " 0 obj\n" + objects[n] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // Entry 0 heads the free list, hence size() + 1 here and in /Size. An entry must be exactly 20
  // bytes, which is why a space precedes its newline.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + encrypt_ref + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Quotes stay as they are, so the result suits element text but not attribute values.
std::string escape_xml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string make_pdf(const std::vector<std::vector<std::string>>& pages, const PdfOptions& options) {
  std::string pdf = build_pdf(pages, options.password_protected, 0);
  if (options.exact_size == 0) return pdf;
  // The padding shifts every offset, which can lengthen the startxref number;
  // settle on the size in a few rounds.
  std::size_t padding = 0;
  for (int round = 0; round < 8 && pdf.size() != options.exact_size; ++round) {
    const long long missing = static_cast<long long>(options.exact_size) - static_cast<long long>(pdf.size());
    // The first round subtracts the comment's own two bytes. Growing 1200 bytes to 1300 tries
    // padding 98; if startxref then gains a digit the file has 1301, and the next round settles on
    // 97.
    const long long next = static_cast<long long>(padding) + missing + (padding == 0 ? -2 : 0);
    if (next <= 0) throw std::invalid_argument("PDF is already larger than the requested size");
    padding = static_cast<std::size_t>(next);
    pdf = build_pdf(pages, options.password_protected, padding);
  }
  if (pdf.size() != options.exact_size) throw std::logic_error("could not pad the PDF to the requested size");
  return pdf;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir dir("bw-zip-");
  const fs::path file = dir / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    // The 0 leaves the buffer with the caller: libzip reads it at zip_close, so entries must stay
    // alive until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
      // The archive owns the source once zip_file_add succeeds; after a failure it still has to be
      // freed here.
      if (source) zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("zip_file_add failed");
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  }
  // The data is written at this point. A failed close leaves the archive open, so it must be
  // discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("zip_close failed");
  }
  return read_file(file);
}

// The markup goes in unescaped and may use the w and r prefixes declared here. sectPr has to be
// the last child of the body.
std::string docx_document_xml(const std::string& body_markup) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<w:body>" +
         body_markup + "<w:sectPr/></w:body></w:document>";
}

std::string make_docx_from_body(const std::string& body_markup) {
  const std::string content_types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "</Types>";
  // A reader finds the main part through this relationship, so its target, the override above and
  // the entry name below must agree.
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/></Relationships>";
  return make_zip({{"[Content_Types].xml", content_types},
                   {"_rels/.rels", rels},
                   {"word/document.xml", docx_document_xml(body_markup)}});
}

std::string make_docx(const std::vector<std::string>& paragraphs, const std::string& extra_body) {
  std::string body;
  // xml:space keeps leading and trailing blanks, which a reader may otherwise drop. extra_body is
  // appended as raw markup.
  for (const auto& text : paragraphs)
    body += "<w:p><w:r><w:t xml:space=\"preserve\">" + escape_xml(text) + "</w:t></w:r></w:p>";
  return make_docx_from_body(body + extra_body);
}

}  // namespace bw::test
