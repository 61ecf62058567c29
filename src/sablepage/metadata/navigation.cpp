#include "sablepage/metadata/navigation.h"

#include "sablepage/_core/objects.h"

#include <QHash>
#include <QSet>

#include <algorithm>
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

}  // namespace sablepage
