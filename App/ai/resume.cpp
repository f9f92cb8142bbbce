// Placeholder until resume intake lands: reading works, uploads are refused.
#include "ai/resume.h"

#include <fstream>
#include <sstream>

#include "foundation/errors.h"
#include "foundation/paths.h"
#include "foundation/text.h"

namespace bw {

void save_resume(const ResumeUpload&) { throw UserError("Please choose a PDF or DOCX file for your resume."); }

std::string load_resume_text() {
  std::ifstream in(paths().RESUME_TEXT_FILE, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return trim(text.str());
}

std::string load_resume_filename() { return {}; }
void delete_resume() {}
std::string extract_resume_text(const std::filesystem::path&) { return {}; }
std::string extract_pdf_text(const std::filesystem::path&) { return {}; }
std::string extract_docx_text(const std::filesystem::path&) { return {}; }
std::string normalize_text(std::string_view text) { return trim(text); }

}  // namespace bw
