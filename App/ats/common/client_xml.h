// Reading the XML feeds some boards serve (Personio's positions, Teamtailor's
// RSS).
#pragma once

#include <pugixml.hpp>
#include <string>

namespace bw {

// Text and CDATA below a node, joined, as valid UTF-8 and trimmed. The walk
// is pugixml's own, which does not recurse, so deep nesting cannot exhaust
// the stack.
std::string xml_text(const pugi::xml_node& node);

}  // namespace bw
