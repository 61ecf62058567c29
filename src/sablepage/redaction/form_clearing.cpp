/*
 * Turns an object number into a position, as indexes into the form's field tree or a page's
 * annotations, and turns such a position back into the object found there. The search tries the
 * field tree first and falls back to the pages' annotations only when the tree has no match.
 * Because a position holds indexes alone, it leads to the same object only while those arrays keep
 * their order.
 */
#include "sablepage/redaction/internal/form_clearing.h"

#include "sablepage/_core/objects.h"

#include <set>

namespace sablepage {

namespace {

// The generation is ignored; direct objects never match, even for number 0.
bool names_object(QPDFObjectHandle obj, int xref) { return obj.isIndirect() && obj.getObjGen().getObj() == xref; }

// Depth-first through /Kids; `path` holds the indexes down to `node`.
bool find_in_tree(QPDFObjectHandle node, int xref, std::vector<int>& path, std::set<QPDFObjGen>& seen) {
  if (!node.isDictionary() || !first_visit(seen, node)) return false;
  if (names_object(node, xref)) return true;
  // The node itself was already compared, so the limit only stops the descent to its kids.
  if (static_cast<int>(path.size()) >= MAX_WALK_DEPTH) return false;
  QPDFObjectHandle kids = node.getKey("/Kids");
  if (!kids.isArray()) return false;
  for (int i = 0, n = kids.getArrayNItems(); i < n; ++i) {
    path.push_back(i);
    // A match returns before the pop, so `path` keeps the indexes that led to it.
    if (find_in_tree(kids.getArrayItem(i), xref, path, seen)) return true;
    path.pop_back();
  }
  return false;
}

}  // namespace

std::optional<FieldPath> form_field_path(QPDF& pdf, int xref) {
  QPDFObjectHandle acroform = pdf.getRoot().getKey("/AcroForm");
  QPDFObjectHandle fields = acroform.isDictionary() ? acroform.getKey("/Fields") : QPDFObjectHandle::newNull();
  if (fields.isArray()) {
    // Shared by all top-level fields, so a node reachable twice is searched once and cyclic kids
    // end.
    std::set<QPDFObjGen> seen;
    for (int i = 0, n = fields.getArrayNItems(); i < n; ++i) {
      std::vector<int> path{i};
      if (find_in_tree(fields.getArrayItem(i), xref, path, seen)) return FieldPath{FieldPath::From::Fields, path};
    }
  }
  const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
  for (std::size_t p = 0; p < pages.size(); ++p) {
    QPDFObjectHandle annots = QPDFObjectHandle(pages[p]).getKey("/Annots");
    if (!annots.isArray()) continue;
    for (int i = 0, n = annots.getArrayNItems(); i < n; ++i) {
      if (names_object(annots.getArrayItem(i), xref)) {
        // The third annotation of the first page gives {0, 2}.
        return FieldPath{FieldPath::From::Annots, {static_cast<int>(p), i}};
      }
    }
  }
  return std::nullopt;
}

std::optional<QPDFObjectHandle> resolve_form_field_path(QPDF& pdf, const FieldPath& path) {
  // Both branches below read the first index unchecked.
  if (path.indexes.empty()) return std::nullopt;
  auto item = [](QPDFObjectHandle array, int index) -> std::optional<QPDFObjectHandle> {
    if (!array.isArray() || index < 0 || index >= array.getArrayNItems()) return std::nullopt;
    return array.getArrayItem(index);
  };
  std::optional<QPDFObjectHandle> node;
  if (path.from == FieldPath::From::Annots) {
    const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
    const int page = path.indexes[0];
    if (path.indexes.size() != 2 || page < 0 || page >= static_cast<int>(pages.size())) return std::nullopt;
    node = item(QPDFObjectHandle(pages[static_cast<std::size_t>(page)]).getKey("/Annots"), path.indexes[1]);
  } else {
    QPDFObjectHandle acroform = pdf.getRoot().getKey("/AcroForm");
    if (!acroform.isDictionary()) return std::nullopt;
    node = item(acroform.getKey("/Fields"), path.indexes[0]);
    // For {2, 0, 1} this takes kid 0 of field 2, then kid 1 of that; a failed step empties `node`
    // and ends the loop.
    for (std::size_t level = 1; node && level < path.indexes.size(); ++level) {
      node = node->isDictionary() ? item(node->getKey("/Kids"), path.indexes[level]) : std::nullopt;
    }
  }
  if (!node || !node->isDictionary()) return std::nullopt;
  return node;
}

}  // namespace sablepage
