/*
 * Takes in an uploaded resume, keeps it with its text, and gives both back. save_resume checks
 * name and size, writes the upload to a temporary file and has a separate reader process extract
 * the text, so a crash or hang on a damaged file does not take this process along. Only when text
 * has come back are the stored text, the stored file and the profile entry replaced, in that
 * order. The load functions read those results later, and the temporary files remove themselves on
 * every way out.
 */
#include "ai/resume.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#include "foundation/atomic_write.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "foundation/text.h"
#include "launcher/child_process.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

const char* const SIZE_MESSAGE = "That resume file is too large. Please choose a file smaller than 10 MB.";
const char* const NO_TEXT_MESSAGE =
    "We couldn't read any text from that resume. Please try a different PDF or DOCX file.";

const char* const TEMPORARY_PREFIX = ".resume.bw-tmp-";

std::string lower_extension(const std::string& name) { return to_lower_ascii(fs::path(name).extension().string()); }

// The client's name without any folders, whichever separator its system uses.
std::string base_name(const std::string& filename) {
  // "C:\docs\cv.pdf" gives "cv.pdf" on any platform. A name ending in a separator gives "", which
  // has no extension and is refused by save_resume.
  const auto cut = filename.find_last_of("/\\");
  return cut == std::string::npos ? filename : filename.substr(cut + 1);
}

fs::path stored_file(const std::string& extension) { return paths().RESUME_DIR / ("resume" + extension); }

// A new file of our own in the resume folder; removed when this goes, unless
// it was moved away first.
class TemporaryUpload {
 public:
  explicit TemporaryUpload(const std::string& extension) {
    fs::create_directories(paths().RESUME_DIR);
    // A name that is already taken makes fopen fail, and the next attempt draws a new one; after
    // 16 failures the constructor gives up.
    for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
      path_ = paths().RESUME_DIR / (TEMPORARY_PREFIX + random_part() + extension);
      // "x": never reuse a file that is already there.
      file_ = std::fopen(path_.string().c_str(), "wbx");
    }
    // A throwing constructor runs no destructor, so a file that belongs to someone else under this
    // path is not removed.
    if (!file_) throw std::system_error(errno, std::generic_category(), "Could not create " + path_.string());
  }
  // After save_resume has renamed the file, the path no longer exists and the removal does
  // nothing. The error code overload keeps the destructor from throwing.
  ~TemporaryUpload() {
    if (file_) std::fclose(file_);
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  TemporaryUpload(const TemporaryUpload&) = delete;
  TemporaryUpload& operator=(const TemporaryUpload&) = delete;

  // Can be called once, because it closes the file. The result of fclose counts too, since
  // buffered bytes may reach the disk only there; file_ is cleared before the throw so that the
  // destructor does not close it again.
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

struct ReaderSettings {
  fs::path program;  // empty: the reader beside this executable
  std::chrono::milliseconds time_limit = RESUME_READ_TIME_LIMIT;
};

// Shared by the whole process; read_in_child takes a copy at its start, so one read keeps to one
// program and one limit.
ReaderSettings& reader_settings() {
  static ReaderSettings settings;
  return settings;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The file's text from the reader program. A reader that crashes, runs out of
// its limits or says something unexpected leaves the user with the sentence
// for an unreadable file of that type; the detail goes to the log.
std::string read_in_child(const fs::path& file, const std::string& extension) {
  const char* const unreadable = extension == ".pdf" ? RESUME_PDF_UNREADABLE_MESSAGE : RESUME_DOCX_UNREADABLE_MESSAGE;
  const ReaderSettings settings = reader_settings();
  TemporaryUpload output(".txt");
  // Writing nothing closes our handle and leaves an empty file for the reader to fill by its path.
  output.write("");
  launcher::Command command;
  command.program = settings.program.empty() ? executable_dir() / RESUME_READER_PROGRAM : settings.program;
  command.args = {file.string(), output.path().string()};
  command.working_dir = paths().RESUME_DIR;

  auto& log = get_logger(LogChannel::APP);
  launcher::ChildProcess reader(command, launcher::StreamMode::piped);
  const auto deadline = std::chrono::steady_clock::now() + settings.time_limit;
  std::string said;
  char buffer[4096];
  std::optional<int> status;
  for (;;) {
    // Measured anew on each round, and each read waits at most 250 ms, so the deadline is noticed
    // even when the reader prints nothing.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    const auto read = reader.read_output(buffer, sizeof buffer, std::min(left, std::chrono::milliseconds(250)));
    // Keeps the first 2048 bytes for the log: with 2000 held and 100 read, 48 are added. Reading
    // goes on after that, or a talkative reader would block on a full pipe.
    if (said.size() < 2048) said.append(buffer, std::min(read.bytes, 2048 - said.size()));
    if (read.end) {
      status = reader.wait(std::max(std::chrono::milliseconds(1), left));
      break;
    }
  }
  // No status means the time ran out. The reader is killed before the wait, which has no limit and
  // would otherwise last as long as the reader does.
  if (!status) {
    reader.kill();
    reader.wait();
    log.warning("The resume reader was stopped after " + std::to_string(settings.time_limit.count()) + " ms.");
    throw UserError(unreadable);
  }
  const std::string reported = read_whole(output.path());
  if (*status == 0) return reported;
  // Text from the reader reaches the user only if it equals one of the known messages; anything
  // else falls through to the general sentence.
  if (*status == RESUME_READER_REFUSED && std::find(RESUME_READER_MESSAGES.begin(), RESUME_READER_MESSAGES.end(),
                                                    reported) != RESUME_READER_MESSAGES.end()) {
    throw UserError(reported);
  }
  log.warning("The resume reader ended with status " + std::to_string(*status) +
              (said.empty() ? std::string(".") : ": " + sanitize_utf8(trim_unicode(said))));
  throw UserError(unreadable);
}

}  // namespace

void override_resume_reader_for_tests(const fs::path& program, std::chrono::milliseconds time_limit) {
  reader_settings() = ReaderSettings{program, time_limit};
}

void save_resume(const ResumeUpload& upload) {
  const std::string name = base_name(upload.filename);
  const std::string extension = lower_extension(name);
  if (extension != ".pdf" && extension != ".docx") throw UserError(RESUME_TYPE_MESSAGE);
  if (upload.content.size() > MAX_RESUME_FILE_BYTES) throw UserError(SIZE_MESSAGE);

  // The temporary file keeps the extension because extract_resume_text chooses the format by it.
  TemporaryUpload temporary(extension);
  temporary.write(upload.content);
  const std::string text = read_in_child(temporary.path(), extension);
  if (text.empty()) throw UserError(NO_TEXT_MESSAGE);

  atomic_write_text(paths().RESUME_TEXT_FILE, text + "\n");
  // Both names are in the resume folder, so this is a plain rename that replaces an earlier file
  // of the same type.
  fs::rename(temporary.path(), stored_file(extension));
  // The name is only shown, but it goes into a JSON document: keep it valid UTF-8.
  const std::string display_name = sanitize_utf8(name);
  update_profile([&](ordered_json& profile) { profile["resume_filename"] = display_name; });
  std::error_code ignored;
  // A leftover of the other type would mislead load_resume_filename: after a DOCX replaces a PDF,
  // an old resume.pdf would be found first.
  fs::remove(stored_file(extension == ".pdf" ? ".docx" : ".pdf"), ignored);
}

std::string load_resume_text() {
  std::ifstream in(paths().RESUME_TEXT_FILE, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  // Trimming also takes off the line feed that save_resume appends.
  return trim_unicode(text.str());
}

std::string load_resume_filename() {
  const ordered_json profile = load_profile();
  const auto found = profile.find("resume_filename");
  if (found != profile.end() && found->is_string()) {
    // A missing, non-string or blank name falls back to the fixed name of whichever file is
    // stored.
    std::string name = trim_unicode(found->get<std::string>());
    if (!name.empty()) return name;
  }
  std::error_code ignored;
  if (fs::exists(stored_file(".pdf"), ignored)) return "resume.pdf";
  if (fs::exists(stored_file(".docx"), ignored)) return "resume.docx";
  return {};
}

void delete_resume() {
  // A file that does not exist is no error here, but a failed removal throws before the profile is
  // touched.
  for (const auto& file : {stored_file(".pdf"), stored_file(".docx"), paths().RESUME_TEXT_FILE}) fs::remove(file);
  update_profile([](ordered_json& profile) { profile.erase("resume_filename"); });
}

}  // namespace bw
