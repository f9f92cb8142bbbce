#include "ats/common/client_xml.h"

#include "foundation/text.h"

namespace bw {

namespace {

class TextCollector : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
    return true;
  }
  std::string text;
};

}  // namespace

std::string xml_text(const pugi::xml_node& node) {
  TextCollector collector;
  // traverse() is not const, but the walk only reads.
  pugi::xml_node walked = node;
  walked.traverse(collector);
  return trim_unicode(sanitize_utf8(collector.text));
}

}  // namespace bw
