// The user's resume: the uploaded PDF or DOCX under a fixed name in the
// resume folder, and its extracted plain text, which is all that the rest of
// the program reads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace bw {

inline constexpr std::size_t MAX_RESUME_FILE_BYTES = 10485760;
inline constexpr int MAX_RESUME_PDF_PAGES = 100;
inline constexpr std::size_t MAX_RESUME_TEXT_CHARS = 100000;

// An uploaded file as the browser sent it.
struct ResumeUpload {
  std::string filename;  // the client-side name, possibly with folders
  std::string content;
};

// Throws UserError (invalid input) with the user-facing sentence; on any
// failure the previous resume, its text and the profile stay as they were.
void save_resume(const ResumeUpload& upload);
// The extracted text, trimmed; empty when there is no resume.
std::string load_resume_text();
// The name to display; empty when there is no resume.
std::string load_resume_filename();
void delete_resume();

std::string extract_resume_text(const std::filesystem::path& path);
std::string extract_pdf_text(const std::filesystem::path& path);
std::string extract_docx_text(const std::filesystem::path& path);
std::string normalize_text(std::string_view text);

}  // namespace bw
