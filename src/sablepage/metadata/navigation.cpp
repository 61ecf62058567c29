#include "sablepage/metadata/navigation.h"

#include "sablepage/_core/objects.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sablepage {
namespace {

// Entries of a name tree (/Names) or number tree (/Nums) per node of a leaf.
constexpr int LEAF_ENTRIES = 128;

struct TreeEntry {
  QPDFObjectHandle key;
  QPDFObjectHandle value;
};

// The entries of the name or number tree at `root` (`leaves` "/Names" or "/Nums"), in the
// order of its keys. False when the tree holds more than MAX_NAVIGATION_ENTRIES entries or
// nodes, nests deeper than MAX_WALK_DEPTH, or has a node that is no dictionary; `out` then
// holds what was read. A node met twice (a /Kids loop) is read once.
bool read_tree(QPDFObjectHandle root, const char* leaves, std::vector<TreeEntry>& out) {
  std::vector<std::pair<QPDFObjectHandle, int>> stack{{root, 0}};
  std::set<QPDFObjGen> seen;
  int nodes = 0;
  bool complete = true;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node.isDictionary()) {
      complete = false;
      continue;
    }
    if (!first_visit(seen, node)) continue;
    if (++nodes > MAX_NAVIGATION_ENTRIES || depth > MAX_WALK_DEPTH) return false;
    QPDFObjectHandle pairs = node.getKey(leaves);
    if (pairs.isArray()) {
      const int n = pairs.getArrayNItems();
      for (int i = 0; i + 1 < n; i += 2) {
        if (out.size() >= static_cast<size_t>(MAX_NAVIGATION_ENTRIES)) return false;
        out.push_back({pairs.getArrayItem(i), pairs.getArrayItem(i + 1)});
      }
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray()) {
      std::vector<QPDFObjectHandle> items = kids.getArrayAsVector();
      for (auto it = items.rbegin(); it != items.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
  }
  return complete;
}

// A destination's name as text: a string decoded by the text-string rules, a name without
// its slash. Anything else names no destination.
std::optional<QString> destination_text(QPDFObjectHandle name) {
  if (name.isString()) return QString::fromStdString(name.getUTF8Value());
  if (name.isName()) return QString::fromStdString(name.getName().substr(1));
  return std::nullopt;
}

// `name` written as the same kind of object as `like`: a string, or a name.
QPDFObjectHandle same_kind(QPDFObjectHandle like, const QString& name) {
  return like.isName() ? QPDFObjectHandle::newName("/" + name.toStdString())
                       : QPDFObjectHandle::newString(name.toStdString());
}

struct Stores {
  std::vector<TreeEntry> labels;      // /PageLabels
  std::vector<TreeEntry> named;       // /Names /Dests
  QPDFObjectHandle old_dests;         // catalog /Dests, a dictionary, or null
  std::vector<std::string> old_keys;  // its keys
  bool complete = true;
};

Stores read_stores(QPDF& pdf) {
  Stores stores;
  try {
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle labels = root.getKey("/PageLabels");
    if (!labels.isNull() && !read_tree(labels, "/Nums", stores.labels)) stores.complete = false;
    QPDFObjectHandle names = root.getKey("/Names");
    QPDFObjectHandle dests = names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
    if (!dests.isNull() && !read_tree(dests, "/Names", stores.named)) stores.complete = false;
    QPDFObjectHandle old = root.getKey("/Dests");
    if (old.isDictionary()) {
      stores.old_dests = old;
      const std::set<std::string> keys = old.getKeys();
      stores.old_keys.assign(keys.begin(), keys.end());
      if (stores.old_keys.size() > static_cast<size_t>(MAX_NAVIGATION_ENTRIES)) {
        stores.old_keys.resize(static_cast<size_t>(MAX_NAVIGATION_ENTRIES));
        stores.complete = false;
      }
    }
  } catch (const std::exception&) {
    stores.complete = false;
  }
  return stores;
}

std::optional<QString> prefix_of(QPDFObjectHandle label) {
  if (!label.isDictionary()) return std::nullopt;
  QPDFObjectHandle prefix = label.getKey("/P");
  if (!prefix.isString()) return std::nullopt;
  return QString::fromStdString(prefix.getUTF8Value());
}

// A name tree of `entries` (sorted by key): one node when they fit in a leaf, else a root
// whose kids are leaves with their /Limits.
QPDFObjectHandle write_name_tree(QPDF& pdf, const std::vector<TreeEntry>& entries) {
  auto leaf = [&](size_t from, size_t to) {
    QPDFObjectHandle pairs = QPDFObjectHandle::newArray();
    for (size_t i = from; i < to; ++i) {
      pairs.appendItem(entries[i].key);
      pairs.appendItem(entries[i].value);
    }
    QPDFObjectHandle node = QPDFObjectHandle::newDictionary();
    node.replaceKey("/Names", pairs);
    return node;
  };
  if (entries.size() <= static_cast<size_t>(LEAF_ENTRIES)) return pdf.makeIndirectObject(leaf(0, entries.size()));
  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  for (size_t from = 0; from < entries.size(); from += LEAF_ENTRIES) {
    const size_t to = std::min(entries.size(), from + LEAF_ENTRIES);
    QPDFObjectHandle node = leaf(from, to);
    QPDFObjectHandle limits = QPDFObjectHandle::newArray();
    limits.appendItem(entries[from].key);
    limits.appendItem(entries[to - 1].key);
    node.replaceKey("/Limits", limits);
    kids.appendItem(pdf.makeIndirectObject(node));
  }
  QPDFObjectHandle root = QPDFObjectHandle::newDictionary();
  root.replaceKey("/Kids", kids);
  return pdf.makeIndirectObject(root);
}

// The bytes a name tree orders its keys by.
std::string key_bytes(QPDFObjectHandle key) {
  if (key.isString()) return key.getStringValue();
  if (key.isName()) return key.getName().substr(1);
  return {};
}

}  // namespace

NavigationTexts navigation_texts(QPDF& pdf) {
  const Stores stores = read_stores(pdf);
  NavigationTexts texts;
  texts.complete = stores.complete;
  QSet<QString> seen;
  for (const TreeEntry& entry : stores.labels) {
    const std::optional<QString> prefix = prefix_of(entry.value);
    if (prefix && !prefix->isEmpty() && !seen.contains(*prefix)) {
      seen.insert(*prefix);
      texts.label_prefixes.append(*prefix);
    }
  }
  seen.clear();
  auto add_name = [&](const std::optional<QString>& name) {
    if (name && !seen.contains(*name)) {
      seen.insert(*name);
      texts.destination_names.append(*name);
    }
  };
  for (const TreeEntry& entry : stores.named) add_name(destination_text(entry.key));
  for (const std::string& key : stores.old_keys) add_name(QString::fromStdString(key.substr(1)));
  return texts;
}

int remove_page_label_prefixes(QPDF& pdf, const QStringList& prefixes) {
  if (prefixes.isEmpty()) return 0;
  const QSet<QString> wanted(prefixes.cbegin(), prefixes.cend());
  int removed = 0;
  for (const TreeEntry& entry : read_stores(pdf).labels) {
    const std::optional<QString> prefix = prefix_of(entry.value);
    if (!prefix || !wanted.contains(*prefix)) continue;
    QPDFObjectHandle label = entry.value;
    label.removeKey("/P");
    ++removed;
  }
  return removed;
}

int rename_destinations(QPDF& pdf, const QStringList& names) {
  if (names.isEmpty()) return 0;
  Stores stores = read_stores(pdf);
  if (!stores.complete) return 0;
  const NavigationTexts texts = navigation_texts(pdf);
  const QSet<QString> taken(texts.destination_names.cbegin(), texts.destination_names.cend());
  QHash<QString, QString> renamed;
  int next = 1;
  for (const QString& name : names) {
    if (!taken.contains(name) || renamed.contains(name)) continue;
    QString fresh;
    do {
      fresh = QStringLiteral("dest-%1").arg(next++);
    } while (taken.contains(fresh));
    renamed.insert(name, fresh);
  }
  if (renamed.isEmpty()) return 0;

  bool tree_changed = false;
  for (TreeEntry& entry : stores.named) {
    const std::optional<QString> name = destination_text(entry.key);
    if (!name || !renamed.contains(*name)) continue;
    entry.key = QPDFObjectHandle::newString(renamed.value(*name).toStdString());
    tree_changed = true;
  }
  if (tree_changed) {
    std::stable_sort(stores.named.begin(), stores.named.end(),
                     [](const TreeEntry& a, const TreeEntry& b) { return key_bytes(a.key) < key_bytes(b.key); });
    pdf.getRoot().getKey("/Names").replaceKey("/Dests", write_name_tree(pdf, stores.named));
  }
  for (const std::string& key : stores.old_keys) {
    const QString name = QString::fromStdString(key.substr(1));
    if (!renamed.contains(name)) continue;
    QPDFObjectHandle value = stores.old_dests.getKey(key);
    stores.old_dests.removeKey(key);
    stores.old_dests.replaceKey("/" + renamed.value(name).toStdString(), value);
  }

  // Links, bookmarks and actions name their target by /Dest, or by /D in a GoTo action.
  for_each_dictionary(pdf, [&](QPDFObjectHandle dict) {
    auto repoint = [&](const char* key) {
      QPDFObjectHandle target = dict.getKey(key);
      const std::optional<QString> name = destination_text(target);
      if (name && renamed.contains(*name)) dict.replaceKey(key, same_kind(target, renamed.value(*name)));
    };
    if (dict.hasKey("/Dest")) repoint("/Dest");
    if (dict.hasKey("/D")) {
      QPDFObjectHandle type = dict.getKey("/S");
      if (type.isName() && type.getName() == "/GoTo") repoint("/D");
    }
  });
  return static_cast<int>(renamed.size());
}

namespace {

// Structure-element entries whose texts are the document's own: what a screen reader speaks
// for the element, its title and language.
constexpr const char* ELEMENT_TEXT_KEYS[] = {"/Alt", "/ActualText", "/E", "/T", "/Lang"};
// Entries of a user property: its name, value and formatted value.
constexpr const char* PROPERTY_KEYS[] = {"/N", "/V", "/F"};

// Actions whose entries name a place or a file outside the document's own destinations.
bool leads_elsewhere(QPDFObjectHandle type) {
  return type.isNameAndEquals("/GoToR") || type.isNameAndEquals("/GoToE") || type.isNameAndEquals("/Thread") ||
         type.isNameAndEquals("/Launch") || type.isNameAndEquals("/GoTo");
}

// The text of a value that names something: a string, or a name.
std::optional<QString> stored_text(QPDFObjectHandle value) {
  if (value.isString() || value.isName()) return destination_text(value);
  return std::nullopt;
}

// Calls `visit` with the entries of an action that name a place or a file, each as the
// dictionary that holds it and its key: /D (a named destination of another file, an
// embedded file or this one; a thread's title), the file it opens (/F, or the /F and /UF of
// its file specification), a GoToE target's /N and /P down its /T chain, and the strings
// of a Launch action's /Win parameters.
void for_each_action_name(QPDFObjectHandle action, const std::function<void(QPDFObjectHandle, const char*)>& visit) {
  // Called for every dictionary of the document, most of which are no action: getKey would
  // make a null for each.
  if (!action.hasKey("/S")) return;
  QPDFObjectHandle type = action.getKey("/S");
  if (!leads_elsewhere(type)) return;
  visit(action, "/D");
  if (!type.isNameAndEquals("/GoTo")) {
    // The file it opens: a string, or a file specification's names.
    QPDFObjectHandle file = action.getKey("/F");
    if (file.isDictionary()) {
      visit(file, "/F");
      visit(file, "/UF");
    } else {
      visit(action, "/F");
    }
  }
  if (type.isNameAndEquals("/Launch")) {
    QPDFObjectHandle win = action.getKey("/Win");
    if (win.isDictionary()) {
      for (const char* key : {"/F", "/D", "/O", "/P"}) visit(win, key);
    }
  }
  QPDFObjectHandle target = action.getKey("/T");
  for (int depth = 0; target.isDictionary() && depth < MAX_WALK_DEPTH; ++depth) {
    visit(target, "/N");
    visit(target, "/P");
    target = target.getKey("/T");
  }
}

// The structure elements of the tree at `root`, each once, following /K at most
// MAX_WALK_DEPTH levels down; false when the tree runs deeper or past
// MAX_NAVIGATION_ENTRIES elements.
bool structure_elements(QPDFObjectHandle root, std::vector<QPDFObjectHandle>& out) {
  if (!root.isDictionary()) return true;
  std::vector<std::pair<QPDFObjectHandle, int>> stack{{root, 0}};
  std::set<QPDFObjGen> seen;
  bool complete = true;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node.isDictionary() || !first_visit(seen, node)) continue;
    if (depth > MAX_WALK_DEPTH || out.size() >= static_cast<size_t>(MAX_NAVIGATION_ENTRIES)) {
      complete = false;
      continue;
    }
    if (depth > 0) out.push_back(node);
    QPDFObjectHandle kids = node.getKey("/K");
    if (kids.isArray()) {
      for (QPDFObjectHandle kid : kids.aitems()) stack.emplace_back(kid, depth + 1);
    } else if (kids.isDictionary()) {
      stack.emplace_back(kids, depth + 1);
    }
  }
  return complete;
}

// The user properties of an element: the dictionaries of the /P array of each attribute
// object of its /A whose owner is /UserProperties.
std::vector<QPDFObjectHandle> user_properties(QPDFObjectHandle element) {
  std::vector<QPDFObjectHandle> owners, properties;
  QPDFObjectHandle attributes = element.getKey("/A");
  if (attributes.isArray()) {
    owners = attributes.getArrayAsVector();
  } else {
    owners.push_back(attributes);
  }
  for (QPDFObjectHandle owner : owners) {
    if (!owner.isDictionary() || !owner.getKey("/O").isNameAndEquals("/UserProperties")) continue;
    QPDFObjectHandle list = owner.getKey("/P");
    if (!list.isArray()) continue;
    for (QPDFObjectHandle property : list.aitems()) {
      if (property.isDictionary()) properties.push_back(property);
    }
  }
  return properties;
}

// Every name tree of the catalog's /Names but /Dests (read with the destinations), by key.
std::vector<std::pair<std::string, QPDFObjectHandle>> other_name_trees(QPDF& pdf) {
  std::vector<std::pair<std::string, QPDFObjectHandle>> trees;
  QPDFObjectHandle names = pdf.getRoot().getKey("/Names");
  if (!names.isDictionary()) return trees;
  for (auto [key, tree] : names.ditems()) {
    if (key != "/Dests" && tree.isDictionary()) trees.emplace_back(key, tree);
  }
  return trees;
}

// Where one of the texts of stored_names stands.
struct StoredNameSite {
  enum class Kind { TreeKey, ActionEntry, ElementText, ElementId, Property, IdTreeKey } kind;
  QPDFObjectHandle holder;  // the tree, the dictionary holding the entry, the element, the property
  std::string key;          // the tree's key in /Names, the entry's key, the /IDTree key's bytes
};

// Calls `text` with every text that stored_names gives, with where it stands; false when a
// store could not be read whole.
bool for_each_stored_name(QPDF& pdf, const std::function<void(const QString&, const StoredNameSite&)>& text) {
  bool complete = true;
  try {
    for (const auto& [key, tree] : other_name_trees(pdf)) {
      std::vector<TreeEntry> entries;
      if (!read_tree(tree, "/Names", entries)) complete = false;
      for (const TreeEntry& entry : entries) {
        if (const std::optional<QString> name = stored_text(entry.key)) {
          text(*name, {StoredNameSite::Kind::TreeKey, tree, key});
        }
      }
    }
    for_each_dictionary(pdf, [&](QPDFObjectHandle dict) {
      for_each_action_name(dict, [&](QPDFObjectHandle holder, const char* key) {
        if (const std::optional<QString> name = stored_text(holder.getKey(key))) {
          text(*name, {StoredNameSite::Kind::ActionEntry, holder, key});
        }
      });
    });
    QPDFObjectHandle root = pdf.getRoot().getKey("/StructTreeRoot");
    std::vector<QPDFObjectHandle> elements;
    if (!structure_elements(root, elements)) complete = false;
    for (QPDFObjectHandle element : elements) {
      for (const char* key : ELEMENT_TEXT_KEYS) {
        QPDFObjectHandle value = element.getKey(key);
        if (value.isString()) text(QString::fromStdString(value.getUTF8Value()), {StoredNameSite::Kind::ElementText, element, key});
      }
      if (const std::optional<QString> id = stored_text(element.getKey("/ID"))) {
        text(*id, {StoredNameSite::Kind::ElementId, element, "/ID"});
      }
      for (QPDFObjectHandle property : user_properties(element)) {
        for (const char* key : PROPERTY_KEYS) {
          if (const std::optional<QString> value = object_text(property.getKey(key))) {
            text(*value, {StoredNameSite::Kind::Property, property, key});
          }
        }
      }
    }
    QPDFObjectHandle ids = root.isDictionary() ? root.getKey("/IDTree") : QPDFObjectHandle::newNull();
    if (ids.isDictionary()) {
      std::vector<TreeEntry> entries;
      if (!read_tree(ids, "/Names", entries)) complete = false;
      for (const TreeEntry& entry : entries) {
        if (const std::optional<QString> id = stored_text(entry.key)) text(*id, {StoredNameSite::Kind::IdTreeKey, ids, key_bytes(entry.key)});
      }
    }
  } catch (const std::exception&) {
    complete = false;
  }
  return complete;
}

}  // namespace

StoredNames stored_names(QPDF& pdf) {
  StoredNames names;
  QSet<QString> seen;
  names.complete = for_each_stored_name(pdf, [&](const QString& text, const StoredNameSite&) {
    if (!text.isEmpty() && !seen.contains(text)) {
      seen.insert(text);
      names.texts.append(text);
    }
  });
  return names;
}

int remove_stored_names(QPDF& pdf, const QStringList& texts) {
  if (texts.isEmpty()) return 0;
  const QSet<QString> wanted(texts.cbegin(), texts.cend());
  std::vector<StoredNameSite> sites;
  std::vector<QString> site_texts;
  for_each_stored_name(pdf, [&](const QString& text, const StoredNameSite& site) {
    if (!wanted.contains(text)) return;
    sites.push_back(site);
    site_texts.push_back(text);
  });
  if (sites.empty()) return 0;

  int removed = 0;
  // Name trees are written anew with neutral keys in place of those holding a value
  // ("name-1", "name-2", ...); a tree that cannot be read whole is left alone, as writing
  // it anew would lose the part not read.
  std::set<std::string> trees_to_rename;
  for (const StoredNameSite& site : sites) {
    if (site.kind == StoredNameSite::Kind::TreeKey) trees_to_rename.insert(site.key);
  }
  QHash<QString, QString> renamed_files;  // embedded files, which GoToE actions open by name
  QPDFObjectHandle names_dict = pdf.getRoot().getKey("/Names");
  for (const auto& [key, tree] : other_name_trees(pdf)) {
    if (!trees_to_rename.contains(key)) continue;
    std::vector<TreeEntry> entries;
    if (!read_tree(tree, "/Names", entries)) continue;
    QSet<QString> taken;
    for (const TreeEntry& entry : entries) {
      if (const std::optional<QString> name = stored_text(entry.key)) taken.insert(*name);
    }
    int next = 1;
    for (TreeEntry& entry : entries) {
      const std::optional<QString> name = stored_text(entry.key);
      if (!name || !wanted.contains(*name)) continue;
      QString fresh;
      do {
        fresh = QStringLiteral("name-%1").arg(next++);
      } while (taken.contains(fresh));
      taken.insert(fresh);
      if (key == "/EmbeddedFiles") renamed_files.insert(*name, fresh);
      entry.key = QPDFObjectHandle::newString(fresh.toStdString());
      ++removed;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TreeEntry& a, const TreeEntry& b) { return key_bytes(a.key) < key_bytes(b.key); });
    names_dict.replaceKey(key, write_name_tree(pdf, entries));
  }

  QPDFObjectHandle struct_root = pdf.getRoot().getKey("/StructTreeRoot");
  QPDFObjectHandle id_tree = struct_root.isDictionary() ? struct_root.getKey("/IDTree") : QPDFObjectHandle::newNull();
  auto remove_id = [&](const std::string& id) {
    if (id_tree.isDictionary()) QPDFNameTreeObjectHelper(id_tree, pdf, false).remove(id);
  };
  const std::vector<QPDFObjectHandle>& pages = pdf.getAllPages();
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const StoredNameSite& site = sites[i];
    QPDFObjectHandle holder = site.holder;
    switch (site.kind) {
      case StoredNameSite::Kind::TreeKey:
        break;
      case StoredNameSite::Kind::ActionEntry: {
        QPDFObjectHandle type = holder.getKey("/S");
        if (site.key == "/D" && (type.isNameAndEquals("/GoTo") || type.isNameAndEquals("/GoToR") ||
                                 type.isNameAndEquals("/GoToE"))) {
          // A destination by name becomes the first page of its document.
          QPDFObjectHandle dest = QPDFObjectHandle::newArray();
          if (type.isNameAndEquals("/GoTo") && !pages.empty()) {
            dest.appendItem(pages.front());
          } else {
            dest.appendItem(QPDFObjectHandle::newInteger(0));
          }
          dest.appendItem(QPDFObjectHandle::newName("/Fit"));
          holder.replaceKey("/D", dest);
        } else if (site.key == "/N" && renamed_files.contains(site_texts[i])) {
          holder.replaceKey("/N", QPDFObjectHandle::newString(renamed_files.value(site_texts[i]).toStdString()));
        } else {
          // A file, a thread's title, a launch parameter.
          holder.replaceKey(site.key, QPDFObjectHandle::newString(""));
        }
        ++removed;
        break;
      }
      case StoredNameSite::Kind::ElementText:
      case StoredNameSite::Kind::Property:
        if (holder.hasKey(site.key)) {
          holder.removeKey(site.key);
          ++removed;
        }
        break;
      case StoredNameSite::Kind::ElementId: {
        QPDFObjectHandle id = holder.getKey("/ID");
        if (id.isString()) remove_id(id.getStringValue());
        if (holder.hasKey("/ID")) holder.removeKey("/ID");
        ++removed;
        break;
      }
      case StoredNameSite::Kind::IdTreeKey:
        remove_id(site.key);
        ++removed;
        break;
    }
  }
  return removed;
}

}  // namespace sablepage
