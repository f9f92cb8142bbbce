/*
 * Extracts plain text from a PDF through poppler or from a DOCX through libzip and pugixml, chosen
 * by file extension. Both ways collect blocks, pages or paragraphs, and end in finish_text, which
 * joins, cleans and measures them. Failures and exceeded limits are thrown as UserError with a
 * fixed sentence. Size and page limits are tested before the costly step they guard, and the
 * character limit last, on the finished text.
 */
#include "ai/resume_reader.h"

#include <zip.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <vector>

#include "foundation/errors.h"
#include "foundation/text.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

// The body of a Word document is markup-heavy, but a resume's never comes
// near this; anything larger is refused before it is inflated.
constexpr zip_uint64_t MAX_DOCX_XML_BYTES = 20971520;

std::string lower_extension(const std::string& name) { return to_lower_ascii(fs::path(name).extension().string()); }

// Counts UTF-8 characters by leaving out continuation bytes, those of the form 10xxxxxx: "é" is C3
// A9, of which only C3 counts, so the result is 1.
std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Blank blocks are dropped, so an empty page or paragraph adds no extra gap; the others are
// separated by one empty line.
std::string finish_text(const std::vector<std::string>& blocks) {
  std::string joined;
  for (const auto& block : blocks) {
    if (trim_unicode(block).empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += block;
  }
  // Invalid bytes are repaired before counting, which relies on valid UTF-8, and squeezed
  // whitespace does not count toward the limit.
  std::string text = normalize_text(sanitize_utf8(joined));
  if (count_characters(text) > MAX_RESUME_TEXT_CHARS) throw UserError(RESUME_TEXT_MESSAGE);
  return text;
}

void ignore_poppler_message(const std::string&, void*) {}

struct ZipCloser {
  // Discarding closes the archive without writing anything back, which suits one opened read-only.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string read_document_xml(const fs::path& path) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path.string().c_str(), ZIP_RDONLY, &error));
  if (!archive) throw UserError(RESUME_DOCX_UNREADABLE_MESSAGE);
  const char* const entry = "word/document.xml";
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive.get(), entry, 0, &stat) != 0) throw UserError(RESUME_DOCX_UNREADABLE_MESSAGE);
  // An entry whose size is not known is refused like one that is too large.
  if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > MAX_DOCX_XML_BYTES) throw UserError(RESUME_DOCX_TOO_LARGE_MESSAGE);
  // Declared after the archive, so it is destroyed first; the entry has to be closed while its
  // archive is still open.
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(archive.get(), entry, 0));
  if (!file) throw UserError(RESUME_DOCX_UNREADABLE_MESSAGE);
  // The declared size can lie; never inflate more than the cap, whatever it says.
  std::string xml;
  std::vector<char> buffer(65536);
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) throw UserError(RESUME_DOCX_UNREADABLE_MESSAGE);
    if (got == 0) break;
    // Tested before the append, so xml never grows past the cap, not even by one buffer of 65536
    // bytes.
    if (xml.size() + static_cast<std::size_t>(got) > MAX_DOCX_XML_BYTES) throw UserError(RESUME_DOCX_TOO_LARGE_MESSAGE);
    xml.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return xml;
}

// The prefix bound to the WordprocessingML namespace on the root ("w:" in
// practice, but any prefix is legal).
std::string word_prefix(const pugi::xml_node& root) {
  // Two namespace addresses are accepted, for the transitional and the strict form of the format.
  // An attribute "xmlns:w" gives "w:", and a plain "xmlns" gives "", as the elements then carry no
  // prefix.
  for (const auto& attribute : root.attributes()) {
    const std::string_view value = attribute.value();
    if (value != "http://schemas.openxmlformats.org/wordprocessingml/2006/main" &&
        value != "http://purl.oclc.org/ooxml/wordprocessingml/main")
      continue;
    const std::string_view name = attribute.name();
    if (name == "xmlns") return {};
    if (name.substr(0, 6) == "xmlns:") return std::string(name.substr(6)) + ":";
  }
  return "w:";
}

void append_run_text(const pugi::xml_node& run, const std::string& w, std::string& out) {
  for (const auto& child : run.children()) {
    const std::string_view name = child.name();
    if (name == w + "t")
      out += child.text().get();
    else if (name == w + "tab")
      out += '\t';
    else if (name == w + "br" || name == w + "cr")
      out += '\n';
  }
}

// Takes the runs directly in the paragraph and those directly in a hyperlink, in document order;
// other children add nothing.
std::string paragraph_text(const pugi::xml_node& paragraph, const std::string& w) {
  std::string out;
  for (const auto& child : paragraph.children()) {
    const std::string_view name = child.name();
    if (name == w + "r") {
      append_run_text(child, w, out);
    } else if (name == w + "hyperlink") {
      // A link's words are part of the sentence it sits in.
      for (const auto& run : child.children()) {
        if (run.name() == w + "r") append_run_text(run, w, out);
      }
    }
  }
  return out;
}

}  // namespace

// Squeezes each run of spaces and tabs to one space and allows two line feeds in a row: "a \t
// b\n\n\n\nc" becomes "a b\n\nc".
std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t line_feeds = 0;
  bool in_blank_run = false;
  for (char c : text) {
    // A NUL is dropped without touching the state, so blanks on both sides of it still count as
    // one run.
    if (c == '\0') continue;
    if (c == ' ' || c == '\t') {
      if (!in_blank_run) out += ' ';
      in_blank_run = true;
      // A blank between line feeds starts their count again.
      line_feeds = 0;
      continue;
    }
    in_blank_run = false;
    if (c == '\n') {
      if (++line_feeds <= 2) out += '\n';
      continue;
    }
    line_feeds = 0;
    out += c;
  }
  return trim_unicode(out);
}

std::string extract_pdf_text(const fs::path& path) {
  // The message handler is global to poppler, so it is set once per process, before the first
  // document is loaded.
  static std::once_flag quiet;
  // Damaged files make poppler talk on stderr; the user gets one sentence instead.
  std::call_once(quiet, [] { poppler::set_debug_error_function(ignore_poppler_message, nullptr); });
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
  if (!document) throw UserError(RESUME_PDF_UNREADABLE_MESSAGE);
  // A document that needs a password loads but stays locked, so it gets its own message before its
  // pages are asked for.
  if (document->is_locked()) throw UserError(RESUME_PDF_LOCKED_MESSAGE);
  const int page_count = document->pages();
  if (page_count > MAX_RESUME_PDF_PAGES) throw UserError(RESUME_PAGES_MESSAGE);
  std::vector<std::string> pages;
  for (int index = 0; index < page_count; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    // A page that cannot be created is left out and the remaining pages are still read.
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    std::string text(utf8.begin(), utf8.end());
    // The reader ends each page with a form feed; it is not part of the text.
    while (!text.empty() && text.back() == '\f') text.pop_back();
    pages.push_back(std::move(text));
  }
  return finish_text(pages);
}

std::string extract_docx_text(const fs::path& path) {
  const std::string xml = read_document_xml(path);
  // parse_ws_pcdata_single keeps text made only of whitespace when it is an element's sole
  // content. Without it a run holding a single space would vanish and its neighbours would join
  // into one word.
  pugi::xml_document document;
  // parse_doctype only so that a declaration can be seen and refused: Word
  // never writes one, and pugixml would not expand its entities anyway.
  const auto parsed = document.load_buffer(xml.data(), xml.size(),
                                           pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_doctype);
  if (!parsed) throw UserError(RESUME_DOCX_UNREADABLE_MESSAGE);
  for (const auto& node : document.children())
    if (node.type() == pugi::node_doctype) throw UserError(RESUME_DOCX_UNREADABLE_MESSAGE);
  const pugi::xml_node root = document.document_element();
  // The prefix found on the root is used for all element names below, so body, paragraphs and runs
  // match whatever prefix the file uses.
  const std::string w = word_prefix(root);
  const pugi::xml_node body = root.child((w + "body").c_str());
  if (!body) throw UserError(RESUME_DOCX_UNREADABLE_MESSAGE);
  std::vector<std::string> paragraphs;
  const std::string paragraph_name = w + "p";
  for (const auto& paragraph : body.children(paragraph_name.c_str()))
    paragraphs.push_back(paragraph_text(paragraph, w));
  return finish_text(paragraphs);
}

std::string extract_resume_text(const fs::path& path) {
  const std::string extension = lower_extension(path.filename().string());
  if (extension == ".pdf") return extract_pdf_text(path);
  if (extension == ".docx") return extract_docx_text(path);
  throw UserError(RESUME_TYPE_MESSAGE);
}

}  // namespace bw
