#include "sablepage/redaction/internal/dropped_objects.h"

#include "sablepage/_core/objects.h"

#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QLoggingCategory>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sablepage {

namespace {

Q_LOGGING_CATEGORY(lcDropped, "sablepage.redaction.dropped_objects")

// Arrays that are plain lists: an item taken out of them leaves no gap that another entry
// relies on (a page's annotations, a form's fields, a field's kids and calculation order,
// an element's structure kids).
bool is_list_key(const std::string& key) {
  return key == "/Annots" || key == "/Fields" || key == "/Kids" || key == "/CO" || key == "/K";
}

class StructPruner {
 public:
  explicit StructPruner(const std::set<QPDFObjGen>& dropped) : dropped_(dropped) {}

  void prune_root(QPDFObjectHandle root) {
    if (!root.isIndirect() || visited_.insert(root.getObjGen()).second) prune_kids(root, 0);
  }

  std::set<QPDFObjGen> removed() && { return std::move(removed_); }

 private:
  // Whether `node`, found at `depth` under a /K, is to leave its parent.
  bool prune(QPDFObjectHandle node, int depth) {
    if (!node.isDictionary()) return false;  // a marked-content number, or nothing readable
    if (depth > MAX_WALK_DEPTH) {
      throw std::runtime_error("deeper than " + std::to_string(MAX_WALK_DEPTH) + " levels");
    }
    if (node.isIndirect()) {
      if (removed_.contains(node.getObjGen())) return true;
      if (!visited_.insert(node.getObjGen()).second) return false;
    }
    bool goes = false;
    if (node.hasKey("/Obj")) {
      QPDFObjectHandle target = node.getKey("/Obj");
      goes = target.isIndirect() && dropped_.contains(target.getObjGen());
    } else {
      goes = prune_kids(node, depth);
    }
    if (goes && node.isIndirect()) removed_.insert(node.getObjGen());
    return goes;
  }

  // Takes the kids that go out of `node`'s /K; true when it had kids and none is left.
  bool prune_kids(QPDFObjectHandle node, int depth) {
    QPDFObjectHandle kids = node.getKey("/K");
    if (kids.isArray()) {
      const int count = kids.getArrayNItems();
      if (count == 0) return false;
      int left = count;
      for (int i = count - 1; i >= 0; --i) {
        if (prune(kids.getArrayItem(i), depth + 1)) {
          kids.eraseItem(i);
          --left;
        }
      }
      if (left > 0) return false;
    } else if (kids.isNull() || !prune(kids, depth + 1)) {
      return false;
    }
    node.removeKey("/K");
    return true;
  }

  const std::set<QPDFObjGen>& dropped_;
  std::set<QPDFObjGen> visited_;
  std::set<QPDFObjGen> removed_;
};

// Removes the parent tree's entries for the dropped objects' /StructParent keys.
void prune_parent_tree(QPDF& pdf, QPDFObjectHandle root, const std::set<QPDFObjGen>& dropped) {
  QPDFObjectHandle parent_tree = root.getKey("/ParentTree");
  if (!parent_tree.isDictionary()) return;
  QPDFNumberTreeObjectHelper tree(parent_tree, pdf);
  for (const QPDFObjGen& id : dropped) {
    QPDFObjectHandle object = pdf.getObject(id);
    if (!object.isDictionary()) continue;
    QPDFObjectHandle key = object.getKey("/StructParent");
    if (key.isInteger()) tree.remove(key.getIntValue());
  }
}

// Takes every reference to one of `doomed` out of the objects reachable from the trailer.
void sever_references(QPDF& pdf, const std::set<QPDFObjGen>& doomed) {
  struct Item {
    QPDFObjectHandle object;
    bool is_list;
  };
  std::set<QPDFObjGen> seen;
  std::vector<Item> stack{{pdf.getTrailer(), false}};
  // Whether `value` is to be walked; references to doomed objects never are.
  const auto enters = [&](QPDFObjectHandle value) {
    if (value.isIndirect() && !seen.insert(value.getObjGen()).second) return false;
    return value.isArray() || value.isDictionary() || value.isStream();
  };
  while (!stack.empty()) {
    auto [object, is_list] = std::move(stack.back());
    stack.pop_back();
    if (object.isStream()) object = object.getDict();
    if (object.isArray()) {
      for (int i = object.getArrayNItems() - 1; i >= 0; --i) {
        QPDFObjectHandle item = object.getArrayItem(i);
        if (item.isIndirect() && doomed.contains(item.getObjGen())) {
          if (is_list) {
            object.eraseItem(i);
          } else {
            object.setArrayItem(i, QPDFObjectHandle::newNull());
          }
        } else if (enters(item)) {
          stack.push_back({item, false});
        }
      }
    } else if (object.isDictionary()) {
      for (const std::string& key : object.getKeys()) {
        QPDFObjectHandle value = object.getKey(key);
        if (value.isIndirect() && doomed.contains(value.getObjGen())) {
          object.removeKey(key);
        } else if (enters(value)) {
          stack.push_back({value, is_list_key(key)});
        }
      }
    }
  }
}

}  // namespace

std::set<QPDFObjGen> prune_struct_tree(QPDF& pdf, const std::set<QPDFObjGen>& dropped) {
  QPDFObjectHandle catalog = pdf.getRoot();
  QPDFObjectHandle root = catalog.getKey("/StructTreeRoot");
  if (!root.isDictionary() || dropped.empty()) return {};
  StructPruner pruner(dropped);
  try {
    pruner.prune_root(root);
    prune_parent_tree(pdf, root, dropped);
  } catch (const std::exception& e) {
    qCWarning(lcDropped,
              "Could not walk /StructTreeRoot (%s); removing it entirely so no object that redaction removed "
              "stays in the file through it",
              e.what());
    catalog.removeKey("/StructTreeRoot");
  }
  return std::move(pruner).removed();
}

void release_dropped_objects(QPDF& pdf, const std::set<QPDFObjGen>& dropped) {
  if (dropped.empty()) return;
  std::set<QPDFObjGen> doomed = prune_struct_tree(pdf, dropped);
  doomed.insert(dropped.begin(), dropped.end());
  sever_references(pdf, doomed);
}

}  // namespace sablepage
