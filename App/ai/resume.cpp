#include "ai/resume.h"

#include <zip.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#include "foundation/atomic_write.h"
#include "foundation/errors.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "foundation/text.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

const char* const TYPE_MESSAGE = "Please choose a PDF or DOCX file for your resume.";
const char* const SIZE_MESSAGE = "That resume file is too large. Please choose a file smaller than 10 MB.";
const char* const NO_TEXT_MESSAGE =
    "We couldn't read any text from that resume. Please try a different PDF or DOCX file.";
const char* const PAGES_MESSAGE = "That PDF is too long. Please choose a PDF with 100 pages or fewer.";
const char* const TEXT_MESSAGE =
    "That resume contains too much text. Please choose a shorter resume or a version with less text.";
const char* const PDF_UNREADABLE_MESSAGE =
    "We couldn't open that PDF. Please check the file or choose a different PDF or DOCX file.";
const char* const PDF_LOCKED_MESSAGE = "That PDF is protected with a password. Please choose a PDF without a password.";
const char* const DOCX_UNREADABLE_MESSAGE =
    "We couldn't open that DOCX file. Please check the file or choose a different PDF or DOCX file.";
const char* const DOCX_TOO_LARGE_MESSAGE = "That DOCX file is too large once unpacked. Please choose a smaller file.";

// The body of a Word document is markup-heavy, but a resume's never comes
// near this; anything larger is refused before it is inflated.
constexpr zip_uint64_t MAX_DOCX_XML_BYTES = 20971520;

const char* const TEMPORARY_PREFIX = ".resume.bw-tmp-";

std::string lower_extension(const std::string& name) { return to_lower_ascii(fs::path(name).extension().string()); }

// The client's name without any folders, whichever separator its system uses.
std::string base_name(const std::string& filename) {
  const auto cut = filename.find_last_of("/\\");
  return cut == std::string::npos ? filename : filename.substr(cut + 1);
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::string finish_text(const std::vector<std::string>& blocks) {
  std::string joined;
  for (const auto& block : blocks) {
    if (trim_unicode(block).empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += block;
  }
  std::string text = normalize_text(sanitize_utf8(joined));
  if (count_characters(text) > MAX_RESUME_TEXT_CHARS) throw UserError(TEXT_MESSAGE);
  return text;
}

void ignore_poppler_message(const std::string&, void*) {}

fs::path stored_file(const std::string& extension) { return paths().RESUME_DIR / ("resume" + extension); }

// A new file of our own in the resume folder; removed when this goes, unless
// it was moved away first.
class TemporaryUpload {
 public:
  explicit TemporaryUpload(const std::string& extension) {
    fs::create_directories(paths().RESUME_DIR);
    for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
      path_ = paths().RESUME_DIR / (TEMPORARY_PREFIX + random_part() + extension);
      // "x": never reuse a file that is already there.
      file_ = std::fopen(path_.string().c_str(), "wbx");
    }
    if (!file_) throw std::system_error(errno, std::generic_category(), "Could not create " + path_.string());
  }
  ~TemporaryUpload() {
    if (file_) std::fclose(file_);
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  TemporaryUpload(const TemporaryUpload&) = delete;
  TemporaryUpload& operator=(const TemporaryUpload&) = delete;

  void write(std::string_view content) {
    const bool written = std::fwrite(content.data(), 1, content.size(), file_) == content.size();
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) throw std::runtime_error("Could not write the uploaded resume to " + path_.string());
  }
  const fs::path& path() const { return path_; }

 private:
  static std::string random_part() {
    static const char* hex = "0123456789abcdef";
    std::random_device device;
    std::string out;
    for (int i = 0; i < 16; ++i) out += hex[device() & 15];
    return out;
  }

  fs::path path_;
  std::FILE* file_ = nullptr;
};

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string read_document_xml(const fs::path& path) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path.string().c_str(), ZIP_RDONLY, &error));
  if (!archive) throw UserError(DOCX_UNREADABLE_MESSAGE);
  const char* const entry = "word/document.xml";
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive.get(), entry, 0, &stat) != 0) throw UserError(DOCX_UNREADABLE_MESSAGE);
  if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > MAX_DOCX_XML_BYTES) throw UserError(DOCX_TOO_LARGE_MESSAGE);
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(archive.get(), entry, 0));
  if (!file) throw UserError(DOCX_UNREADABLE_MESSAGE);
  // The declared size can lie; never inflate more than the cap, whatever it says.
  std::string xml;
  std::vector<char> buffer(65536);
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0) throw UserError(DOCX_UNREADABLE_MESSAGE);
    if (got == 0) break;
    if (xml.size() + static_cast<std::size_t>(got) > MAX_DOCX_XML_BYTES) throw UserError(DOCX_TOO_LARGE_MESSAGE);
    xml.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return xml;
}

// The prefix bound to the WordprocessingML namespace on the root ("w:" in
// practice, but any prefix is legal).
std::string word_prefix(const pugi::xml_node& root) {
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

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t line_feeds = 0;
  bool in_blank_run = false;
  for (char c : text) {
    if (c == '\0') continue;
    if (c == ' ' || c == '\t') {
      if (!in_blank_run) out += ' ';
      in_blank_run = true;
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
  static std::once_flag quiet;
  // Damaged files make poppler talk on stderr; the user gets one sentence instead.
  std::call_once(quiet, [] { poppler::set_debug_error_function(ignore_poppler_message, nullptr); });
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
  if (!document) throw UserError(PDF_UNREADABLE_MESSAGE);
  if (document->is_locked()) throw UserError(PDF_LOCKED_MESSAGE);
  const int page_count = document->pages();
  if (page_count > MAX_RESUME_PDF_PAGES) throw UserError(PAGES_MESSAGE);
  std::vector<std::string> pages;
  for (int index = 0; index < page_count; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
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
  pugi::xml_document document;
  // parse_doctype only so that a declaration can be seen and refused: Word
  // never writes one, and pugixml would not expand its entities anyway.
  const auto parsed = document.load_buffer(xml.data(), xml.size(),
                                           pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_doctype);
  if (!parsed) throw UserError(DOCX_UNREADABLE_MESSAGE);
  for (const auto& node : document.children())
    if (node.type() == pugi::node_doctype) throw UserError(DOCX_UNREADABLE_MESSAGE);
  const pugi::xml_node root = document.document_element();
  const std::string w = word_prefix(root);
  const pugi::xml_node body = root.child((w + "body").c_str());
  if (!body) throw UserError(DOCX_UNREADABLE_MESSAGE);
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
  throw UserError(TYPE_MESSAGE);
}

void save_resume(const ResumeUpload& upload) {
  const std::string name = base_name(upload.filename);
  const std::string extension = lower_extension(name);
  if (extension != ".pdf" && extension != ".docx") throw UserError(TYPE_MESSAGE);
  if (upload.content.size() > MAX_RESUME_FILE_BYTES) throw UserError(SIZE_MESSAGE);

  TemporaryUpload temporary(extension);
  temporary.write(upload.content);
  const std::string text = extract_resume_text(temporary.path());
  if (text.empty()) throw UserError(NO_TEXT_MESSAGE);

  atomic_write_text(paths().RESUME_TEXT_FILE, text + "\n");
  fs::rename(temporary.path(), stored_file(extension));
  // The name is only shown, but it goes into a JSON document: keep it valid UTF-8.
  const std::string display_name = sanitize_utf8(name);
  update_profile([&](ordered_json& profile) { profile["resume_filename"] = display_name; });
  std::error_code ignored;
  fs::remove(stored_file(extension == ".pdf" ? ".docx" : ".pdf"), ignored);
}

std::string load_resume_text() {
  std::ifstream in(paths().RESUME_TEXT_FILE, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return trim_unicode(text.str());
}

std::string load_resume_filename() {
  const ordered_json profile = load_profile();
  const auto found = profile.find("resume_filename");
  if (found != profile.end() && found->is_string()) {
    std::string name = trim_unicode(found->get<std::string>());
    if (!name.empty()) return name;
  }
  std::error_code ignored;
  if (fs::exists(stored_file(".pdf"), ignored)) return "resume.pdf";
  if (fs::exists(stored_file(".docx"), ignored)) return "resume.docx";
  return {};
}

void delete_resume() {
  for (const auto& file : {stored_file(".pdf"), stored_file(".docx"), paths().RESUME_TEXT_FILE}) fs::remove(file);
  update_profile([](ordered_json& profile) { profile.erase("resume_filename"); });
}

}  // namespace bw
