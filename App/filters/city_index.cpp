/*
 * Builds, stores and searches a compact binary index from normalised place names to coordinates,
 * grouped by country and region key. GeoNames data is parsed into places,
 * build_city_coordinate_index turns them into one image, and load or from_image attaches such an
 * image for reading. Lookups follow pointers straight into the image without further checks, so
 * attach must accept it first. Building throws on bad input, while an image that can't be opened
 * or validated yields an empty index. Names are stored as normalize_geo_text leaves them, so
 * searches have to pass text in that form.
 */
#include "filters/city_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "foundation/atomic_write.h"
#include "foundation/text.h"

namespace bw {

namespace {

// Layout of an image, every field little-endian, every section 4-byte aligned:
//   header (HEADER_SIZE bytes)
//   names       name_count    x {string offset, length, first entry, end entry}
//   sorted      name_count    x name index, in byte order of the names
//   entries     entry_count   x {country offset, length, first record, end record}
//   records     record_count  x {latitude e5, longitude e5, population, key offset, key length}
//   words       word_count    x {string offset, length, first posting, end posting}, in byte order
//   postings    posting_count x name index, ascending within each word
//   strings     string_bytes
constexpr char MAGIC[8] = {'B', 'W', 'C', 'I', 'T', 'Y', '\r', '\n'};
// 8 bytes of MAGIC plus 48 of Header: eight 32-bit fields (32) and two 64-bit ones (16). Being a
// multiple of 4, it keeps the sections behind it aligned.
constexpr std::size_t HEADER_SIZE = 56;
// The field counts are in 32-bit units, not bytes, so they can be used directly in pointer
// arithmetic on the sections; a name takes 4 * 4 = 16 bytes.
constexpr std::size_t NAME_FIELDS = 4;
constexpr std::size_t ENTRY_FIELDS = 4;
constexpr std::size_t RECORD_FIELDS = 5;
constexpr std::size_t WORD_FIELDS = 4;

// Copied to and from the image with memcpy, so the order and size of the members are the file
// format. Eight 32-bit fields come first, which leaves no padding before total_size. A change here
// or in a section calls for a new CITY_COORDINATE_INDEX_VERSION, or old images would be read
// wrongly.
struct Header {
  std::uint32_t version, name_count, entry_count, record_count, word_count, posting_count, string_bytes, reserved;
  std::uint64_t total_size;
  std::uint64_t checksum;  // of everything after the header
};

std::uint64_t image_checksum(const unsigned char* data, std::size_t size) {
  // FNV-1a over 8-byte words: cheap enough to run on every load.
  std::uint64_t hash = 14695981039346656037ull;
  // Whole words first, then the rest byte by byte: 20 bytes take two words and four single bytes.
  // The result differs from FNV-1a over bytes, so writer and reader must both use this function.
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    hash = (hash ^ word) * 1099511628211ull;
  }
  for (; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

// GeoNames codes for historical, abandoned and destroyed populated places; the builder leaves
// these out.
bool is_historical(std::string_view feature_code) {
  return feature_code == "PPLH" || feature_code == "PPLQ" || feature_code == "PPLW";
}

// Reads a protocol-buffer varint: seven bits per byte, lowest group first, with the high bit set
// while more follow. Bytes AC 02 give 44 + (2 << 7) = 300. It moves pos past the number and gives
// up after ten bytes, the most a 64-bit value needs.
std::uint64_t read_varint(std::string_view bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= bytes.size()) throw std::runtime_error("truncated varint");
    auto byte = static_cast<unsigned char>(bytes[pos++]);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  throw std::runtime_error("varint too long");
}

// Undoes zigzag coding, where small negative numbers stay short: 0, 1, 2, 3 stand for 0, -1, 1,
// -2. For 3, the shift gives 1 and the low bit gives -1, and 1 ^ -1 is -2.
std::int64_t zigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

std::string_view read_length_delimited(std::string_view bytes, std::size_t& pos) {
  std::uint64_t length = read_varint(bytes, pos);
  // Compared with the bytes left rather than as pos + length, which could wrap around for a huge
  // length.
  if (length > bytes.size() - pos) throw std::runtime_error("truncated field");
  std::string_view value = bytes.substr(pos, length);
  pos += length;
  return value;
}

// One place under a name and country. The key is the admin1 code, and coordinates are degrees
// times 100000, so 40.71427 is held as 4071427.
struct RecordBuild {
  std::string key;
  std::int32_t latitude_e5;
  std::int32_t longitude_e5;
  std::uint32_t population;
};
struct EntryBuild {
  std::string country;
  std::vector<RecordBuild> records;
};
struct NameBuild {
  std::string name;
  std::vector<EntryBuild> entries;
};

// Keeps one record per name, country and key; when a second one arrives the larger population
// wins, and a tie keeps the earlier. Two places "springfield" in "us" with key "IL" end as one
// record, while one with key "MO" gets its own. Names and countries keep the order in which they
// first appear, and by_name holds positions in names, so names may only grow at the end.
void add_place(std::vector<NameBuild>& names, std::unordered_map<std::string, std::size_t>& by_name,
               const std::string& name, const std::string& country, const RecordBuild& record) {
  auto [found, inserted] = by_name.try_emplace(name, names.size());
  if (inserted) names.push_back({name, {}});
  NameBuild& entry_list = names[found->second];
  auto entry = std::find_if(entry_list.entries.begin(), entry_list.entries.end(),
                            [&](const EntryBuild& e) { return e.country == country; });
  if (entry == entry_list.entries.end()) {
    entry_list.entries.push_back({country, {}});
    // push_back may have moved the elements, so the iterator has to be taken again.
    entry = std::prev(entry_list.entries.end());
  }
  auto existing = std::find_if(entry->records.begin(), entry->records.end(),
                               [&](const RecordBuild& r) { return r.key == record.key; });
  if (existing == entry->records.end()) {
    entry->records.push_back(record);
  } else if (record.population > existing->population) {
    *existing = record;
  }
}

class ImageWriter {
 public:
  // Stores each distinct text once and returns its offset; a word that equals a whole name shares
  // its bytes. The cast isn't checked here because the builder later passes the final size through
  // checked_u32, and no offset is larger than that size.
  std::uint32_t intern(const std::string& text) {
    auto [found, inserted] = offsets_.try_emplace(text, static_cast<std::uint32_t>(strings_.size()));
    if (inserted) strings_ += text;
    return found->second;
  }
  const std::string& strings() const { return strings_; }

 private:
  std::string strings_;
  std::unordered_map<std::string, std::uint32_t> offsets_;
};

void append_u32s(std::string& out, const std::vector<std::uint32_t>& values) {
  std::size_t start = out.size();
  out.resize(start + values.size() * 4);
  if (!values.empty()) std::memcpy(out.data() + start, values.data(), values.size() * 4);
}

std::uint32_t checked_u32(std::size_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) throw std::runtime_error("city index too large");
  return static_cast<std::uint32_t>(value);
}

// Replaces accented Latin letters with plain ones, "Zürich" becoming "Zurich". Other scripts stay
// as they are.
std::string to_ascii(icu::Transliterator* transliterator, std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  transliterator->transliterate(unicode);
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

// Lower-cases and keeps only a-z and 0-9, with one blank for each run of anything else: "St.
// John's" gives "st john s". ASCII text skips casefold because the loop lowers A-Z itself. Bytes
// of non-ASCII letters count as separators, so "Zürich" gives "z rich" and a name wholly in
// another script gives an empty text.
std::string normalize_geo_text(std::string_view text) {
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string folded = ascii ? std::string(text) : casefold(text);
  std::string out;
  out.reserve(folded.size());
  bool pending_blank = false;
  for (char c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (pending_blank && !out.empty()) out += ' ';
      pending_blank = false;
      out += c;
    } else {
      pending_blank = true;
    }
  }
  return out;
}

std::vector<GeoPlace> parse_geonames_places(std::string_view bytes) {
  std::vector<GeoPlace> places;
  // Both coordinates are running sums kept across messages, since each message holds only the
  // difference from the one before. Differences of 1000 and -300 give 1000, then 700, or 0.007
  // degrees. No message may be skipped or reordered, or all later positions shift.
  std::int64_t longitude_e5 = 0;
  std::int64_t latitude_e5 = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::string_view message = read_length_delimited(bytes, pos);
    GeoPlace place;
    std::size_t at = 0;
    while (at < message.size()) {
      std::uint64_t tag = read_varint(message, at);
      auto field = tag >> 3;
      auto wire_type = tag & 7;
      if (wire_type == 0) {
        std::uint64_t value = read_varint(message, at);
        // Capped at 2^62 before the cast, so a huge value can't turn negative.
        if (field == 9) place.population = static_cast<std::int64_t>(std::min<std::uint64_t>(value, 1ull << 62));
        if (field == 10) longitude_e5 += zigzag(value);
        if (field == 11) latitude_e5 += zigzag(value);
      } else if (wire_type == 2) {
        std::string_view value = read_length_delimited(message, at);
        if (field == 2) place.name = value;
        if (field == 3) place.country_code = value;
        if (field == 7) place.feature_code = value;
        if (field == 8) place.admin1_code = value;
      } else if (wire_type == 1 || wire_type == 5) {
        // Fixed-width fields of 8 or 4 bytes aren't used, but they must be stepped over to reach
        // the next tag.
        std::size_t width = wire_type == 1 ? 8 : 4;
        if (width > message.size() - at) throw std::runtime_error("truncated field");
        at += width;
      } else {
        throw std::runtime_error("unsupported protocol-buffer wire type");
      }
    }
    place.longitude = static_cast<double>(longitude_e5) / 1e5;
    place.latitude = static_cast<double>(latitude_e5) / 1e5;
    places.push_back(std::move(place));
  }
  return places;
}

std::vector<GeoPlace> read_geonames_places(const std::filesystem::path& pbf_file) {
  std::ifstream in(pbf_file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + pbf_file.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + pbf_file.string());
  try {
    return parse_geonames_places(bytes);
  } catch (const std::runtime_error& error) {
    // Adds the path, because the parser sees only bytes and its messages don't say which file was
    // at fault.
    throw std::runtime_error(pbf_file.string() + ": " + error.what());
  }
}

std::string build_city_coordinate_index(const std::vector<GeoPlace>& places) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> transliterator(
      icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !transliterator) throw std::runtime_error("ICU Latin-ASCII transliterator unavailable");

  std::vector<NameBuild> names;
  std::unordered_map<std::string, std::size_t> by_name;
  for (const GeoPlace& place : places) {
    if (is_historical(place.feature_code)) continue;
    // Stored in lower case and compared exactly by find_entry, so lookups must pass lower-case
    // codes as well.
    std::string country = to_lower_ascii(trim(place.country_code));
    if (country.empty()) continue;
    RecordBuild record;
    record.key = trim(place.admin1_code);
    if (country == "us") {
      std::transform(record.key.begin(), record.key.end(), record.key.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    record.latitude_e5 = static_cast<std::int32_t>(std::lround(place.latitude * 1e5));
    record.longitude_e5 = static_cast<std::int32_t>(std::lround(place.longitude * 1e5));
    // Forces the population into the 32-bit field: negatives become 0 and larger values the
    // maximum.
    record.population = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(place.population, 0, std::numeric_limits<std::uint32_t>::max()));

    // A place is entered under its own normalised name and, if different, under its ASCII form.
    // "Zürich" is found as "z rich" and as "zurich", while "Paris" gives "paris" twice and is
    // entered once. A name that normalises to nothing is left out.
    std::string key = normalize_geo_text(place.name);
    if (!key.empty()) add_place(names, by_name, key, country, record);
    std::string ascii = normalize_geo_text(to_ascii(transliterator.get(), place.name));
    if (!ascii.empty() && ascii != key) add_place(names, by_name, ascii, country, record);
  }

  ImageWriter writer;
  std::vector<std::uint32_t> name_fields, entry_fields, record_fields;
  std::map<std::string, std::vector<std::uint32_t>> postings_by_word;
  for (std::size_t n = 0; n < names.size(); ++n) {
    const NameBuild& name = names[n];
    // The begin is noted before the inner loop and the end is read after it, so each range is
    // half-open and covers just the items appended in between. Records and entries nest this way
    // without storing a count.
    auto entry_begin = checked_u32(entry_fields.size() / ENTRY_FIELDS);
    for (const EntryBuild& entry : name.entries) {
      auto record_begin = checked_u32(record_fields.size() / RECORD_FIELDS);
      for (const RecordBuild& record : entry.records) {
        // Negative coordinates are stored as their unsigned bit pattern, -7400597 as 4287566699,
        // and record() casts them back.
        record_fields.insert(record_fields.end(), {static_cast<std::uint32_t>(record.latitude_e5),
                                                   static_cast<std::uint32_t>(record.longitude_e5), record.population,
                                                   writer.intern(record.key), checked_u32(record.key.size())});
      }
      entry_fields.insert(entry_fields.end(), {writer.intern(entry.country), checked_u32(entry.country.size()),
                                               record_begin, checked_u32(record_fields.size() / RECORD_FIELDS)});
    }
    name_fields.insert(name_fields.end(), {writer.intern(name.name), checked_u32(name.name.size()), entry_begin,
                                           checked_u32(entry_fields.size() / ENTRY_FIELDS)});
    // A set, so a repeated word is posted once: "walla walla" adds one posting for "walla". As n
    // only rises, each posting list comes out ascending.
    std::set<std::string> words;
    for (const std::string& word : split(name.name, ' ')) words.insert(word);
    for (const std::string& word : words) postings_by_word[word].push_back(static_cast<std::uint32_t>(n));
  }

  std::vector<std::uint32_t> sorted(names.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = static_cast<std::uint32_t>(i);
  // Sorts indexes rather than names, because entries and postings refer to names by position. find
  // needs this same byte order for its binary search.
  std::sort(sorted.begin(), sorted.end(),
            [&](std::uint32_t a, std::uint32_t b) { return names[a].name < names[b].name; });

  std::vector<std::uint32_t> word_fields, postings;
  // The map iterates in byte order, which is what lets names_containing search the words section
  // by halves.
  for (const auto& [word, list] : postings_by_word) {
    auto begin = checked_u32(postings.size());
    postings.insert(postings.end(), list.begin(), list.end());
    word_fields.insert(word_fields.end(),
                       {writer.intern(word), checked_u32(word.size()), begin, checked_u32(postings.size())});
  }

  // The order of these sections must match the pointers computed in attach. Strings come last
  // since their length needn't be a multiple of 4 and would misalign whatever followed.
  std::string body;
  append_u32s(body, name_fields);
  append_u32s(body, sorted);
  append_u32s(body, entry_fields);
  append_u32s(body, record_fields);
  append_u32s(body, word_fields);
  append_u32s(body, postings);
  body += writer.strings();

  Header header{};
  header.version = CITY_COORDINATE_INDEX_VERSION;
  header.name_count = checked_u32(names.size());
  header.entry_count = checked_u32(entry_fields.size() / ENTRY_FIELDS);
  header.record_count = checked_u32(record_fields.size() / RECORD_FIELDS);
  header.word_count = checked_u32(word_fields.size() / WORD_FIELDS);
  header.posting_count = checked_u32(postings.size());
  header.string_bytes = checked_u32(writer.strings().size());
  header.total_size = HEADER_SIZE + body.size();
  header.checksum = image_checksum(reinterpret_cast<const unsigned char*>(body.data()), body.size());

  std::string image(HEADER_SIZE, '\0');
  std::memcpy(image.data(), MAGIC, sizeof MAGIC);
  std::memcpy(image.data() + sizeof MAGIC, &header, sizeof header);
  return image + body;
}

void write_city_coordinate_index(const std::filesystem::path& file, std::string_view image) {
  atomic_write_text(file, image);
}

// ---- Reading ----------------------------------------------------------------

static_assert(sizeof(Header) + sizeof MAGIC == HEADER_SIZE);

// What load and from_image return on failure, so their callers get a non-null pointer either way.
std::shared_ptr<const CityCoordinateIndex> CityCoordinateIndex::empty_index() {
  return std::shared_ptr<const CityCoordinateIndex>(new CityCoordinateIndex());
}

std::shared_ptr<const CityCoordinateIndex> CityCoordinateIndex::from_image(std::string image) {
  std::shared_ptr<CityCoordinateIndex> index(new CityCoordinateIndex());
  // The image moves to its final home before attach, which keeps pointers into that buffer.
  index->owned_ = std::move(image);
  if (!index->attach(reinterpret_cast<const unsigned char*>(index->owned_.data()), index->owned_.size())) {
    return empty_index();
  }
  return index;
}

std::shared_ptr<const CityCoordinateIndex> CityCoordinateIndex::load(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return empty_index();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(HEADER_SIZE)) {
    ::close(fd);
    return empty_index();
  }
  auto size = static_cast<std::size_t>(info.st_size);
  // The mapping stays valid after the descriptor is closed.
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapping == MAP_FAILED) return empty_index();
  std::shared_ptr<CityCoordinateIndex> index(new CityCoordinateIndex());
  // Recorded before attach runs, so that the destructor unmaps the file when validation fails as
  // well.
  index->mapping_ = mapping;
  index->mapping_size_ = size;
  if (!index->attach(static_cast<const unsigned char*>(mapping), size)) return empty_index();
  return index;
}

CityCoordinateIndex::~CityCoordinateIndex() {
  if (mapping_) ::munmap(mapping_, mapping_size_);
}

// Checks from cheap to costly and sets the members only after all checks pass, so a rejected image
// leaves no pointers behind.
bool CityCoordinateIndex::attach(const unsigned char* data, std::size_t size) {
  if (size < HEADER_SIZE || std::memcmp(data, MAGIC, sizeof MAGIC) != 0) return false;
  Header header;
  std::memcpy(&header, data + sizeof MAGIC, sizeof header);
  if (header.version != CITY_COORDINATE_INDEX_VERSION || header.total_size != size) return false;
  // Summed in 64 bits, so large counts can't wrap. One name "rome" with entry "it" and a record
  // with key "07" needs 16 + 4 + 16 + 20 + 16 + 4 + 8 = 84 bytes after the header, 140 in all.
  // Equality here proves that every section lies inside the data before pointers to it are formed.
  std::uint64_t expected = HEADER_SIZE;
  expected += 4ull * NAME_FIELDS * header.name_count + 4ull * header.name_count;
  expected += 4ull * ENTRY_FIELDS * header.entry_count + 4ull * RECORD_FIELDS * header.record_count;
  expected += 4ull * WORD_FIELDS * header.word_count + 4ull * header.posting_count + header.string_bytes;
  if (expected != size) return false;
  if (image_checksum(data + HEADER_SIZE, size - HEADER_SIZE) != header.checksum) return false;

  const auto* at = reinterpret_cast<const std::uint32_t*>(data + HEADER_SIZE);
  const std::uint32_t* names = at;
  const std::uint32_t* sorted = names + NAME_FIELDS * header.name_count;
  const std::uint32_t* entries = sorted + header.name_count;
  const std::uint32_t* records = entries + ENTRY_FIELDS * header.entry_count;
  const std::uint32_t* words = records + RECORD_FIELDS * header.record_count;
  const std::uint32_t* postings = words + WORD_FIELDS * header.word_count;
  const char* strings = reinterpret_cast<const char*>(postings + header.posting_count);

  // Every offset and range is checked once here, so lookups need no checks.
  auto string_ok = [&](std::uint32_t offset, std::uint32_t length) {
    // Widened first, as offset + length could wrap in 32 bits and pass.
    return static_cast<std::uint64_t>(offset) + length <= header.string_bytes;
  };
  auto range_ok = [](std::uint32_t begin, std::uint32_t end, std::uint32_t count) {
    return begin <= end && end <= count;
  };
  for (std::uint32_t i = 0; i < header.name_count; ++i) {
    const std::uint32_t* f = names + NAME_FIELDS * i;
    if (!string_ok(f[0], f[1]) || !range_ok(f[2], f[3], header.entry_count) || sorted[i] >= header.name_count) {
      return false;
    }
  }
  for (std::uint32_t i = 0; i < header.entry_count; ++i) {
    const std::uint32_t* f = entries + ENTRY_FIELDS * i;
    if (!string_ok(f[0], f[1]) || !range_ok(f[2], f[3], header.record_count)) return false;
  }
  for (std::uint32_t i = 0; i < header.record_count; ++i) {
    const std::uint32_t* f = records + RECORD_FIELDS * i;
    if (!string_ok(f[3], f[4])) return false;
  }
  for (std::uint32_t i = 0; i < header.word_count; ++i) {
    const std::uint32_t* f = words + WORD_FIELDS * i;
    if (!string_ok(f[0], f[1]) || !range_ok(f[2], f[3], header.posting_count)) return false;
  }
  for (std::uint32_t i = 0; i < header.posting_count; ++i) {
    if (postings[i] >= header.name_count) return false;
  }

  base_ = data;
  name_count_ = header.name_count;
  entry_count_ = header.entry_count;
  record_count_ = header.record_count;
  word_count_ = header.word_count;
  posting_count_ = header.posting_count;
  string_bytes_ = header.string_bytes;
  names_ = names;
  sorted_names_ = sorted;
  entries_ = entries;
  records_ = records;
  words_ = words;
  postings_ = postings;
  strings_ = strings;
  return true;
}

// Returns a view into the image, valid only while the index lives. The name index must come from
// this index, as it isn't checked.
std::string_view CityCoordinateIndex::name(std::uint32_t name_index) const {
  const std::uint32_t* f = names_ + NAME_FIELDS * name_index;
  return {strings_ + f[0], f[1]};
}

std::optional<std::uint32_t> CityCoordinateIndex::find(std::string_view wanted) const {
  const std::uint32_t* end = sorted_names_ + name_count_;
  const std::uint32_t* found =
      std::lower_bound(sorted_names_, end, wanted, [&](std::uint32_t n, std::string_view w) { return name(n) < w; });
  if (found == end || name(*found) != wanted) return std::nullopt;
  return *found;
}

std::uint32_t CityCoordinateIndex::entries_begin(std::uint32_t name_index) const {
  return names_[NAME_FIELDS * name_index + 2];
}
std::uint32_t CityCoordinateIndex::entries_end(std::uint32_t name_index) const {
  return names_[NAME_FIELDS * name_index + 3];
}
std::string_view CityCoordinateIndex::entry_country(std::uint32_t entry) const {
  const std::uint32_t* f = entries_ + ENTRY_FIELDS * entry;
  return {strings_ + f[0], f[1]};
}
// A plain scan over the name's countries, which are in order of first appearance, not sorted.
std::optional<std::uint32_t> CityCoordinateIndex::find_entry(std::uint32_t name_index,
                                                             std::string_view country_code) const {
  for (std::uint32_t e = entries_begin(name_index); e < entries_end(name_index); ++e) {
    if (entry_country(e) == country_code) return e;
  }
  return std::nullopt;
}
std::uint32_t CityCoordinateIndex::records_begin(std::uint32_t entry) const {
  return entries_[ENTRY_FIELDS * entry + 2];
}
std::uint32_t CityCoordinateIndex::records_end(std::uint32_t entry) const { return entries_[ENTRY_FIELDS * entry + 3]; }
std::string_view CityCoordinateIndex::record_key(std::uint32_t record) const {
  const std::uint32_t* f = records_ + RECORD_FIELDS * record;
  return {strings_ + f[3], f[4]};
}
// Casting to signed restores negative values before scaling, so 4287566699 becomes -7400597 and
// then -74.00597 degrees.
CityRecord CityCoordinateIndex::record(std::uint32_t record) const {
  const std::uint32_t* f = records_ + RECORD_FIELDS * record;
  return {static_cast<std::int32_t>(f[0]) / 1e5, static_cast<std::int32_t>(f[1]) / 1e5,
          static_cast<std::int64_t>(f[2])};
}

namespace {

// city's words as one contiguous run of whole words of name.
bool contains_words(std::string_view name, std::string_view city) {
  // An empty text would be found at every position, so it is ruled out first.
  if (city.empty()) return false;
  // Moves on by one character after a failed hit: in "newyork york", "york" at 3 doesn't start a
  // word, but the one at 8 does.
  for (std::size_t at = name.find(city); at != std::string_view::npos; at = name.find(city, at + 1)) {
    bool starts = at == 0 || name[at - 1] == ' ';
    bool ends = at + city.size() == name.size() || name[at + city.size()] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

// Looks up each word of city, picks the shortest posting list and checks only those names for the
// full phrase. If "new" had 900 names and "york" 12, only the 12 would be compared. Results are
// ascending name indexes, as the postings are.
std::vector<std::uint32_t> CityCoordinateIndex::names_containing(std::string_view city) const {
  std::vector<std::uint32_t> found;
  if (city.empty() || empty()) return found;
  // The rarest word's postings hold every candidate; the rest is a check.
  const std::uint32_t* best_begin = nullptr;
  const std::uint32_t* best_end = nullptr;
  std::size_t start = 0;
  while (start <= city.size()) {
    std::size_t blank = city.find(' ', start);
    std::string_view word =
        city.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
    if (!word.empty()) {
      std::uint32_t low = 0, high = word_count_;
      while (low < high) {
        std::uint32_t mid = low + (high - low) / 2;
        const std::uint32_t* f = words_ + WORD_FIELDS * mid;
        if (std::string_view(strings_ + f[0], f[1]) < word) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      // Past the last word, or a different word at this spot, means no name contains this word, so
      // none can contain the phrase.
      if (low == word_count_) return found;
      const std::uint32_t* f = words_ + WORD_FIELDS * low;
      if (std::string_view(strings_ + f[0], f[1]) != word) return found;
      if (!best_begin || f[3] - f[2] < static_cast<std::size_t>(best_end - best_begin)) {
        best_begin = postings_ + f[2];
        best_end = postings_ + f[3];
      }
    }
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  // Reached without a list only when city consists of blanks.
  if (!best_begin) return found;
  for (const std::uint32_t* p = best_begin; p != best_end; ++p) {
    if (contains_words(name(*p), city)) found.push_back(*p);
  }
  return found;
}

// Gives the same list in the same order as names_containing, but compares every name.
std::vector<std::uint32_t> CityCoordinateIndex::names_containing_by_full_scan(std::string_view city) const {
  std::vector<std::uint32_t> found;
  for (std::uint32_t n = 0; n < name_count_; ++n) {
    if (contains_words(name(n), city)) found.push_back(n);
  }
  return found;
}

}  // namespace bw
