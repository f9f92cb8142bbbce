/*
 * Turns free text about a company's type or industry into one value of a closed list, or reports
 * that it can't. Input and table entries go through the same normalisation, so matching is plain
 * string equality on the results: canonical values are tried first, the alias map second. The two
 * built-in pairs of tables are prepared on first use and shared by later calls, while
 * normalize_value also takes other tables and prepares those anew on each call. The two membership
 * checks at the end work differently: they compare the raw text with the list and normalise
 * nothing.
 */
#include "companies/taxonomy.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/text.h"

namespace bw {

// Aliases are compared as whole texts, so a short entry doesn't swallow a longer one:
// "corporation" gives Private while "public corporation" gives Public. "Public", "Private" and
// "Government" need no entry, since match finds canonical values before it looks here. Each value
// must be spelled exactly as in COMPANY_TYPES, because match returns it unchanged and
// is_company_type compares byte for byte. The size is part of the type, in the header too, so a
// new entry means raising 39 in both places.
const std::array<TaxonomyAlias, 39> TYPE_ALIASES{{
    {"public company", "Public"},
    {"publicly traded", "Public"},
    {"publicly traded company", "Public"},
    {"public corporation", "Public"},
    {"listed company", "Public"},
    {"publicly listed", "Public"},
    {"publicly listed company", "Public"},
    {"private company", "Private"},
    {"privately held", "Private"},
    {"privately held company", "Private"},
    {"privately owned", "Private"},
    {"privately owned company", "Private"},
    {"private corporation", "Private"},
    {"limited liability company", "Private"},
    {"llc", "Private"},
    {"inc", "Private"},
    {"incorporated", "Private"},
    {"corporation", "Private"},
    {"corp", "Private"},
    {"limited", "Private"},
    {"ltd", "Private"},
    {"company", "Private"},
    {"nonprofit", "Nonprofit"},
    {"non profit", "Nonprofit"},
    {"non profit organization", "Nonprofit"},
    {"nonprofit organization", "Nonprofit"},
    {"nonprofit corporation", "Nonprofit"},
    {"501c3", "Nonprofit"},
    {"501c3 organization", "Nonprofit"},
    {"charity", "Nonprofit"},
    {"foundation", "Nonprofit"},
    {"government agency", "Government"},
    {"government department", "Government"},
    {"government organization", "Government"},
    {"governmental agency", "Government"},
    {"public authority", "Government"},
    {"state agency", "Government"},
    {"federal agency", "Government"},
    {"municipal government", "Government"},
}};

// Kept apart from the type table because the same text can stand for different values:
// "foundation" is the type Nonprofit but the industry "Nonprofit & Social Impact". Entries that
// equal a normalised category, such as "automotive" or "aerospace and defense", are answered by
// the canonical list first and so report "exact", not "alias". No entry leads to "Other": only the
// text "other" itself gives that category, and an unknown industry comes back as ambiguous.
const std::array<TaxonomyAlias, 255> INDUSTRY_ALIASES{{
    {"aerospace", "Aerospace & Defense"},
    {"aerospace and defense", "Aerospace & Defense"},
    {"aerospace defense", "Aerospace & Defense"},
    {"defense", "Aerospace & Defense"},
    {"defense contractor", "Aerospace & Defense"},
    {"auto", "Automotive"},
    {"automotive", "Automotive"},
    {"automotive technology", "Automotive"},
    {"automotive manufacturing", "Automotive"},
    {"cars", "Automotive"},
    {"vehicles", "Automotive"},
    {"automotive technology services", "Automotive"},
    {"automotive services", "Automotive"},
    {"business services", "Business Services"},
    {"business solutions", "Business Services"},
    {"business support services", "Business Services"},
    {"consumer", "Consumer & Retail"},
    {"consumer goods", "Consumer & Retail"},
    {"consumer products", "Consumer & Retail"},
    {"consumer retail", "Consumer & Retail"},
    {"retail", "Consumer & Retail"},
    {"ecommerce", "Consumer & Retail"},
    {"e commerce", "Consumer & Retail"},
    {"ecommerce retail", "Consumer & Retail"},
    {"fashion", "Consumer & Retail"},
    {"apparel", "Consumer & Retail"},
    {"marketplace", "Consumer & Retail"},
    {"retail consumer", "Consumer & Retail"},
    {"consumer services", "Consumer & Retail"},
    {"consumer technology", "Consumer & Retail"},
    {"direct to consumer", "Consumer & Retail"},
    {"consumer marketplace", "Consumer & Retail"},
    {"retail technology", "Consumer & Retail"},
    {"education", "Education"},
    {"edtech", "Education"},
    {"education technology", "Education"},
    {"higher education", "Education"},
    {"schools", "Education"},
    {"school", "Education"},
    {"energy", "Energy & Utilities"},
    {"utilities", "Energy & Utilities"},
    {"energy and utilities", "Energy & Utilities"},
    {"clean energy", "Energy & Utilities"},
    {"renewable energy", "Energy & Utilities"},
    {"solar", "Energy & Utilities"},
    {"electric utility", "Energy & Utilities"},
    {"oil and gas", "Energy & Utilities"},
    {"oil gas", "Energy & Utilities"},
    {"energy utilities", "Energy & Utilities"},
    {"entertainment", "Entertainment & Media"},
    {"media", "Entertainment & Media"},
    {"digital media", "Entertainment & Media"},
    {"gaming", "Entertainment & Media"},
    {"video games", "Entertainment & Media"},
    {"games", "Entertainment & Media"},
    {"publishing", "Entertainment & Media"},
    {"news", "Entertainment & Media"},
    {"content", "Entertainment & Media"},
    {"media entertainment", "Entertainment & Media"},
    {"media technology", "Entertainment & Media"},
    {"entertainment technology", "Entertainment & Media"},
    {"finance", "Financial Services"},
    {"financial services", "Financial Services"},
    {"financial technology", "Financial Services"},
    {"fintech", "Financial Services"},
    {"fin tech", "Financial Services"},
    {"banking", "Financial Services"},
    {"bank", "Financial Services"},
    {"payments", "Financial Services"},
    {"lending", "Financial Services"},
    {"investment", "Financial Services"},
    {"investments", "Financial Services"},
    {"wealth management", "Financial Services"},
    {"asset management", "Financial Services"},
    {"capital markets", "Financial Services"},
    {"cryptocurrency", "Financial Services"},
    {"crypto", "Financial Services"},
    {"venture capital", "Financial Services"},
    {"private equity", "Financial Services"},
    {"financial services banking", "Financial Services"},
    {"financial technology services", "Financial Services"},
    {"financial products", "Financial Services"},
    {"financial services technology", "Financial Services"},
    {"fintech services", "Financial Services"},
    {"government", "Government"},
    {"government services", "Government"},
    {"public sector", "Government"},
    {"government agency", "Government"},
    {"government public sector", "Government"},
    {"healthcare", "Healthcare & Life Sciences"},
    {"health care", "Healthcare & Life Sciences"},
    {"healthcare technology", "Healthcare & Life Sciences"},
    {"health tech", "Healthcare & Life Sciences"},
    {"healthtech", "Healthcare & Life Sciences"},
    {"medical", "Healthcare & Life Sciences"},
    {"medical devices", "Healthcare & Life Sciences"},
    {"medical device", "Healthcare & Life Sciences"},
    {"biotechnology", "Healthcare & Life Sciences"},
    {"biotech", "Healthcare & Life Sciences"},
    {"pharmaceutical", "Healthcare & Life Sciences"},
    {"pharmaceuticals", "Healthcare & Life Sciences"},
    {"pharma", "Healthcare & Life Sciences"},
    {"life sciences", "Healthcare & Life Sciences"},
    {"clinical research", "Healthcare & Life Sciences"},
    {"mental health", "Healthcare & Life Sciences"},
    {"digital health", "Healthcare & Life Sciences"},
    {"veterinary", "Healthcare & Life Sciences"},
    {"healthcare life sciences", "Healthcare & Life Sciences"},
    {"biopharmaceutical", "Healthcare & Life Sciences"},
    {"biopharmaceuticals", "Healthcare & Life Sciences"},
    {"pharmaceutical manufacturing", "Healthcare & Life Sciences"},
    {"health services", "Healthcare & Life Sciences"},
    {"healthcare services", "Healthcare & Life Sciences"},
    {"medical research", "Healthcare & Life Sciences"},
    {"diagnostics", "Healthcare & Life Sciences"},
    {"manufacturing", "Industrial & Manufacturing"},
    {"industrial", "Industrial & Manufacturing"},
    {"industrial technology", "Industrial & Manufacturing"},
    {"industrial automation", "Industrial & Manufacturing"},
    {"machinery", "Industrial & Manufacturing"},
    {"engineering manufacturing", "Industrial & Manufacturing"},
    {"manufacturing industrial", "Industrial & Manufacturing"},
    {"insurance", "Insurance"},
    {"insurtech", "Insurance"},
    {"insurance technology", "Insurance"},
    {"reinsurance", "Insurance"},
    {"health insurance", "Insurance"},
    {"logistics", "Logistics & Transportation"},
    {"transportation", "Logistics & Transportation"},
    {"transport", "Logistics & Transportation"},
    {"shipping", "Logistics & Transportation"},
    {"freight", "Logistics & Transportation"},
    {"supply chain", "Logistics & Transportation"},
    {"mobility", "Logistics & Transportation"},
    {"delivery", "Logistics & Transportation"},
    {"transportation logistics", "Logistics & Transportation"},
    {"transportation technology", "Logistics & Transportation"},
    {"logistics technology", "Logistics & Transportation"},
    {"supply chain technology", "Logistics & Transportation"},
    {"nonprofit", "Nonprofit & Social Impact"},
    {"non profit", "Nonprofit & Social Impact"},
    {"social impact", "Nonprofit & Social Impact"},
    {"charity", "Nonprofit & Social Impact"},
    {"foundation", "Nonprofit & Social Impact"},
    {"ngo", "Nonprofit & Social Impact"},
    {"humanitarian", "Nonprofit & Social Impact"},
    {"professional services", "Professional Services"},
    {"consulting", "Professional Services"},
    {"consulting services", "Professional Services"},
    {"legal", "Professional Services"},
    {"law", "Professional Services"},
    {"accounting", "Professional Services"},
    {"audit", "Professional Services"},
    {"marketing", "Professional Services"},
    {"advertising", "Professional Services"},
    {"staffing", "Professional Services"},
    {"recruiting", "Professional Services"},
    {"human resources", "Professional Services"},
    {"hr services", "Professional Services"},
    {"staffing and recruiting", "Professional Services"},
    {"public relations", "Professional Services"},
    {"marketing advertising", "Professional Services"},
    {"design services", "Professional Services"},
    {"market research", "Professional Services"},
    {"research services", "Professional Services"},
    {"business consulting", "Professional Services"},
    {"management consulting", "Professional Services"},
    {"human resources services", "Professional Services"},
    {"talent acquisition", "Professional Services"},
    {"recruitment", "Professional Services"},
    {"recruitment services", "Professional Services"},
    {"real estate", "Real Estate & Construction"},
    {"property", "Real Estate & Construction"},
    {"construction", "Real Estate & Construction"},
    {"building", "Real Estate & Construction"},
    {"property management", "Real Estate & Construction"},
    {"real estate construction", "Real Estate & Construction"},
    {"property technology", "Real Estate & Construction"},
    {"proptech", "Real Estate & Construction"},
    {"commercial real estate", "Real Estate & Construction"},
    {"residential real estate", "Real Estate & Construction"},
    {"restaurants", "Restaurants & Hospitality"},
    {"restaurant", "Restaurants & Hospitality"},
    {"hospitality", "Restaurants & Hospitality"},
    {"hotels", "Restaurants & Hospitality"},
    {"hotel", "Restaurants & Hospitality"},
    {"food service", "Restaurants & Hospitality"},
    {"food and beverage", "Restaurants & Hospitality"},
    {"food beverage", "Restaurants & Hospitality"},
    {"restaurant technology", "Restaurants & Hospitality"},
    {"hospitality technology", "Restaurants & Hospitality"},
    {"software", "Software & Technology"},
    {"software technology", "Software & Technology"},
    {"software development", "Software & Technology"},
    {"technology", "Software & Technology"},
    {"information technology", "Software & Technology"},
    {"information technology services", "Software & Technology"},
    {"it", "Software & Technology"},
    {"saas", "Software & Technology"},
    {"cloud", "Software & Technology"},
    {"cloud computing", "Software & Technology"},
    {"cloud software", "Software & Technology"},
    {"cybersecurity", "Software & Technology"},
    {"cyber security", "Software & Technology"},
    {"artificial intelligence", "Software & Technology"},
    {"ai", "Software & Technology"},
    {"machine learning", "Software & Technology"},
    {"data", "Software & Technology"},
    {"data analytics", "Software & Technology"},
    {"developer tools", "Software & Technology"},
    {"internet", "Software & Technology"},
    {"internet services", "Software & Technology"},
    {"semiconductors", "Software & Technology"},
    {"semiconductor", "Software & Technology"},
    {"computer hardware", "Software & Technology"},
    {"computer software", "Software & Technology"},
    {"technology software", "Software & Technology"},
    {"cloud infrastructure", "Software & Technology"},
    {"cloud infrastructure software", "Software & Technology"},
    {"enterprise software", "Software & Technology"},
    {"enterprise technology", "Software & Technology"},
    {"enterprise saas", "Software & Technology"},
    {"b2b software", "Software & Technology"},
    {"business software", "Software & Technology"},
    {"computer technology", "Software & Technology"},
    {"computer services", "Software & Technology"},
    {"information services", "Software & Technology"},
    {"information technology company", "Software & Technology"},
    {"internet technology", "Software & Technology"},
    {"internet platform", "Software & Technology"},
    {"internet platforms", "Software & Technology"},
    {"platform technology", "Software & Technology"},
    {"technology services", "Software & Technology"},
    {"software platform", "Software & Technology"},
    {"software platforms", "Software & Technology"},
    {"software as a service", "Software & Technology"},
    {"cloud services", "Software & Technology"},
    {"cloud platform", "Software & Technology"},
    {"information security", "Software & Technology"},
    {"cyber security services", "Software & Technology"},
    {"data technology", "Software & Technology"},
    {"data services", "Software & Technology"},
    {"analytics", "Software & Technology"},
    {"artificial intelligence technology", "Software & Technology"},
    {"telecommunications", "Telecommunications"},
    {"telecom", "Telecommunications"},
    {"wireless", "Telecommunications"},
    {"network services", "Telecommunications"},
    {"internet service provider", "Telecommunications"},
    {"telecom services", "Telecommunications"},
    {"telecommunications services", "Telecommunications"},
    {"travel", "Travel"},
    {"tourism", "Travel"},
    {"travel technology", "Travel"},
    {"travel services", "Travel"},
}};

namespace {

// Normalised canonical values in list order and alias text -> canonical value.
struct PreparedTaxonomy {
  // The first of each pair is an owned string, since normalising produces new text; the second is
  // a view into the table given to prepare, so that table must outlive this struct.
  std::vector<std::pair<std::string, std::string_view>> canonical;
  // Keyed by normalised alias text, so match needs one hash lookup however long the table is. The
  // values are views with the same lifetime rule as above.
  std::unordered_map<std::string, std::string_view> aliases;
};

// Normalises both lists with the function that match applies to its input; if one side were
// treated differently, entries would silently stop matching. "Aerospace & Defense" is stored under
// "aerospace and defense" but still points to its original spelling, which is what callers get
// back.
PreparedTaxonomy prepare(std::span<const TaxonomyAlias> aliases, std::span<const std::string_view> canonical_values) {
  PreparedTaxonomy prepared;
  // If two canonical values normalise to the same text, both are kept and match returns the
  // earlier one, the reverse of the rule for aliases below.
  for (auto value : canonical_values) prepared.canonical.emplace_back(normalize_taxonomy_text(value), value);
  // A repeated alias maps to its last entry.
  for (const auto& entry : aliases)
    prepared.aliases.insert_or_assign(normalize_taxonomy_text(entry.alias), entry.value);
  return prepared;
}

const PreparedTaxonomy& prepared_types() {
  // A function-local static is built on the first call and its initialisation is thread-safe, so
  // the table is normalised once per process. Its views stay valid because both source arrays have
  // static storage.
  static const PreparedTaxonomy prepared = prepare(TYPE_ALIASES, COMPANY_TYPES);
  return prepared;
}

// Same scheme as prepared_types, but a separate static, so asking only for company types never
// normalises the 255 industry aliases.
const PreparedTaxonomy& prepared_industries() {
  static const PreparedTaxonomy prepared = prepare(INDUSTRY_ALIASES, INDUSTRY_CATEGORIES);
  return prepared;
}

// The result holds copies, so it outlives prepared; normalize_value relies on that when it passes
// a temporary. Traced with the industry tables: "Oil & Gas" becomes "oil and gas", equals no
// category and is then found as an alias of "Energy & Utilities", while "ENERGY & UTILITIES"
// becomes "energy and utilities" and is already exact in the canonical loop.
TaxonomyMatch match(std::optional<std::string_view> value, const PreparedTaxonomy& prepared) {
  const std::string text = normalize_taxonomy_text(value);
  // A missing value, a blank one and text without a usable character, such as "--", all end here.
  // Testing before the lookups also means that a table entry which normalises to nothing can never
  // match.
  if (text.empty()) return {std::string(TAXONOMY_AMBIGUOUS), ""};
  // A linear scan is enough for lists of 4 and 21 values. It has to run before the alias lookup:
  // some texts are in both lists, and their status would otherwise change from exact to alias.
  for (const auto& [normalised, canonical] : prepared.canonical) {
    if (normalised == text) return {std::string(TAXONOMY_EXACT), std::string(canonical)};
  }
  const auto it = prepared.aliases.find(text);
  if (it != prepared.aliases.end()) return {std::string(TAXONOMY_ALIAS), std::string(it->second)};
  // Unknown text isn't mapped to a default such as "Other"; matched() is false and the value stays
  // empty.
  return {std::string(TAXONOMY_AMBIGUOUS), ""};
}

}  // namespace

// Walks the folded bytes and writes a blank only once a further character follows, which collapses
// runs and drops blanks at both ends in a single pass. " R&D -- Services " gives "r and d
// services" and "Non-Profit" gives "non profit". Normalising the output again changes nothing, so
// aliases already in this form can go through prepare unharmed.
std::string normalize_taxonomy_text(std::optional<std::string_view> value) {
  // Folding has to come first because the loop keeps only a-z and 0-9: an upper-case letter still
  // present would be taken for a separator. Full folding can also turn other letters into ASCII,
  // as when "ß" becomes "ss".
  const std::string folded = casefold(trim_unicode(value.value_or("")));
  std::string out;
  // An "&" between letters adds four characters, "a&b" (3) becoming "a and b" (7), so the 8 extra
  // cover two of them. More than that only costs a reallocation.
  out.reserve(folded.size() + 8);
  bool pending_blank = false;
  // The one place where a pending blank becomes a real one. The test for an empty out keeps
  // separators at the start of the text from producing a leading blank.
  auto put = [&](char c) {
    if (pending_blank && !out.empty()) out += ' ';
    pending_blank = false;
    out += c;
  };
  for (char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      put(c);
    } else if (c == '&') {
      // This flag parts "and" from the word before it, and the one set after "nd" parts it from
      // the word that follows, so "R&D" and "R & D" both give "r and d". The "nd" is appended
      // directly because put has just cleared the flag.
      pending_blank = true;
      put('a');
      out += "nd";
      pending_blank = true;
    } else {
      // A letter outside ASCII therefore shortens or splits a word: "café bar" gives "caf bar" and
      // "énergie" gives "nergie".
      pending_blank = true;  // any other byte, including each byte of a non-ASCII letter
    }
  }
  return out;
}

TaxonomyMatch normalize_value(std::optional<std::string_view> value, std::span<const TaxonomyAlias> aliases,
                              std::span<const std::string_view> canonical_values) {
  // Recognises the built-in tables by address and length, not by content, to reuse the prepared
  // form. Both arguments must belong to the same pair; type aliases combined with industry
  // categories take the general path below. So does a copy of a built-in table, with the same
  // result but more work. The canonical lists are inline variables, so their address is the same
  // in every source file.
  if (aliases.data() == TYPE_ALIASES.data() && aliases.size() == TYPE_ALIASES.size() &&
      canonical_values.data() == COMPANY_TYPES.data() && canonical_values.size() == COMPANY_TYPES.size()) {
    return match(value, prepared_types());
  }
  if (aliases.data() == INDUSTRY_ALIASES.data() && aliases.size() == INDUSTRY_ALIASES.size() &&
      canonical_values.data() == INDUSTRY_CATEGORIES.data() && canonical_values.size() == INDUSTRY_CATEGORIES.size()) {
    return match(value, prepared_industries());
  }
  // Any other pair is normalised for this one call, so repeated calls pay for the whole table each
  // time. The temporary lives until match has returned, and the caller's tables are needed no
  // longer than that.
  return match(value, prepare(aliases, canonical_values));
}

// Goes straight to the prepared tables and gives the same result as normalize_value called with
// the built-in type lists.
TaxonomyMatch normalize_company_type(std::optional<std::string_view> value) { return match(value, prepared_types()); }

TaxonomyMatch normalize_industry(std::optional<std::string_view> value) { return match(value, prepared_industries()); }

// Compares byte for byte: "Public" is true, while "public", " Public" and an empty text are false.
// Text that isn't yet in canonical spelling has to go through normalize_company_type first.
bool is_company_type(std::string_view value) {
  for (auto type : COMPANY_TYPES) {
    if (type == value) return true;
  }
  return false;
}

// As strict as is_company_type: "Aerospace & Defense" is true but "Aerospace and Defense" is
// false, although normalize_industry accepts both. "Other" counts as a category.
bool is_industry_category(std::string_view value) {
  for (auto category : INDUSTRY_CATEGORIES) {
    if (category == value) return true;
  }
  return false;
}

}  // namespace bw
