#include "sablepage/forms/stored_texts.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/objects.h"
#include "textutil/text.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <vector>

namespace sablepage {

namespace {

// Every page's /Annots entries, by identity, with the first page listing each.
std::map<QPDFObjGen, int> annotation_pages(QPDF& pdf) {
  std::map<QPDFObjGen, int> out;
  const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
  for (std::size_t p = 0; p < pages.size(); ++p) {
    try {
      QPDFObjectHandle annots = QPDFObjectHandle(pages[p]).getKey("/Annots");
      if (!annots.isArray()) continue;
      for (int i = 0, n = annots.getArrayNItems(); i < n; ++i) {
        QPDFObjectHandle entry = annots.getArrayItem(i);
        if (entry.isIndirect()) out.try_emplace(entry.getObjGen(), static_cast<int>(p));
      }
    } catch (const std::exception&) {
    }
  }
  return out;
}

struct Node {
  QPDFObjectHandle dict;
  int depth;
  int parent;  // index into the visit order, -1 for a root
};

}  // namespace

StoredFieldsReading read_stored_field_texts(QPDF& pdf, const StoredTextMatcher& match, bool clear) {
  StoredFieldsReading out;
  std::vector<Node> order;
  try {
    QPDFObjectHandle acroform = pdf.getRoot().getKey("/AcroForm");
    QPDFObjectHandle fields = acroform.isDictionary() ? acroform.getKey("/Fields") : QPDFObjectHandle::newNull();
    if (!fields.isArray()) return out;
    // Depth first without recursion: a chain of /Kids thousands of levels deep costs no stack.
    std::set<QPDFObjGen> seen;
    std::vector<Node> stack;
    for (int i = fields.getArrayNItems() - 1; i >= 0; --i) stack.push_back({fields.getArrayItem(i), 0, -1});
    while (!stack.empty()) {
      Node node = stack.back();
      stack.pop_back();
      if (!node.dict.isDictionary() || node.dict.isStream() || !first_visit(seen, node.dict)) continue;
      const int index = static_cast<int>(order.size());
      order.push_back(node);
      QPDFObjectHandle kids = node.dict.getKey("/Kids");
      if (!kids.isArray() || kids.getArrayNItems() == 0) continue;
      if (node.depth + 1 >= MAX_WALK_DEPTH) {
        ++out.cut_subtrees;
        if (clear) node.dict.replaceKey("/Kids", QPDFObjectHandle::newArray());
        continue;
      }
      for (int i = kids.getArrayNItems() - 1; i >= 0; --i) stack.push_back({kids.getArrayItem(i), node.depth + 1, index});
    }
  } catch (const std::exception&) {
    // The fields reached so far are read.
  }

  // A field is shown when it or a kid of it is a widget that a page lists; the page's own
  // reading covers its value then. Kids come after their parent in the visit order.
  const std::map<QPDFObjGen, int> listed = annotation_pages(pdf);
  std::vector<int> shown_on(order.size(), -1);
  const auto earliest = [](int& at, int page) { at = at < 0 ? page : std::min(at, page); };
  for (std::size_t i = order.size(); i-- > 0;) {
    const Node& node = order[i];
    if (node.dict.isIndirect()) {
      if (const auto it = listed.find(node.dict.getObjGen()); it != listed.end()) earliest(shown_on[i], it->second);
    }
    if (node.parent >= 0 && shown_on[i] >= 0) earliest(shown_on[static_cast<std::size_t>(node.parent)], shown_on[i]);
  }

  for (std::size_t i = 0; i < order.size(); ++i) {
    QPDFObjectHandle field = order[i].dict;
    const int page = shown_on[i];
    try {
      QList<std::pair<QString, QPDFObjectHandle>> stored{{QStringLiteral("tooltip"), field.getKey("/TU")},
                                                         {QStringLiteral("export name"), field.getKey("/TM")}};
      if (page < 0) {
        stored += {{QStringLiteral("value"), field.getKey("/V")},
                   {QStringLiteral("default value"), field.getKey("/DV")},
                   {QStringLiteral("rich text"), field.getKey("/RV")}};
        QPDFObjectHandle options = field.getKey("/Opt");
        if (options.isArray()) {
          for (QPDFObjectHandle option : options.aitems()) stored.append({QStringLiteral("option"), option});
        }
      }
      QStringList values;
      bool value_hit = false;
      // Whatever type the file gave an entry, the texts it holds are read: a multiple
      // selection is an array of the chosen texts, a button's value the name of a state, a
      // rich-text value may be a stream.
      for (auto& [kind, obj] : stored) {
        if (obj.isNull()) continue;
        const HeldTexts held = held_texts(obj);
        if (!held.complete) ++out.unread_entries;
        for (const QString& text : held.texts) {
          if (textutil::strip(text).isEmpty()) continue;
          for (const auto& [key, matched] : match(text)) {
            out.hits.append(StoredFieldHit{kind, key, matched, page});
            values.append(matched);
            value_hit = value_hit || kind == u"value" || kind == u"default value" || kind == u"rich text";
          }
        }
      }
      if (!clear || values.isEmpty()) continue;
      remove_stored_texts(field, values);
      rename_state_names({field}, values);
      if (value_hit) clear_field_values(field);
    } catch (const std::exception&) {
      // One unreadable field must not hide the others.
    }
  }
  if (clear && !out.hits.isEmpty()) strip_xfa_packet(pdf);
  return out;
}

}  // namespace sablepage
