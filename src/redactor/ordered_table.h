#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace redactor {

// A small mapping from text keys to values that keeps its entries in the order they were
// first set. The tables of PII types, labels, categories and patterns, the custom patterns of
// a configuration and the per-label counts of an audit record are all of this kind: a few
// dozen entries at most, read in order and looked up by key. Lookup is linear.
template <typename V>
class OrderedTable {
 public:
  using Entry = std::pair<QString, V>;

  OrderedTable() = default;
  OrderedTable(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) set(e.first, e.second);
  }

  // The value under `key`, or null. The pointer stays valid until the table is changed.
  const V* find(const QString& key) const {
    for (const Entry& e : entries_) {
      if (e.first == key) return &e.second;
    }
    return nullptr;
  }
  bool contains(const QString& key) const { return find(key) != nullptr; }

  // Sets `key` to `value`. A key already present keeps its position.
  void set(const QString& key, V value) {
    for (Entry& e : entries_) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    entries_.append(Entry(key, std::move(value)));
  }

  // Removes `key`'s entry; false when there was none.
  bool remove(const QString& key) {
    for (qsizetype i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) {
        entries_.removeAt(i);
        return true;
      }
    }
    return false;
  }

  QStringList keys() const {
    QStringList out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.append(e.first);
    return out;
  }

  qsizetype size() const { return entries_.size(); }
  bool empty() const { return entries_.isEmpty(); }
  auto begin() const { return entries_.cbegin(); }
  auto end() const { return entries_.cend(); }

  friend bool operator==(const OrderedTable&, const OrderedTable&) = default;

 private:
  QList<Entry> entries_;
};

// The table of `rows` by their `key` member, each holding its `value` member; a later row of
// a key replaces an earlier one's value.
template <typename Row, typename V>
OrderedTable<V> table_of(const QList<Row>& rows, V Row::*value) {
  OrderedTable<V> out;
  for (const Row& row : rows) out.set(row.key, row.*value);
  return out;
}

}  // namespace redactor
