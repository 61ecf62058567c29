#pragma once

#include <QHash>
#include <QtGlobal>

#include <iterator>
#include <list>
#include <utility>

namespace gui {

// A map that keeps its entries within a budget of bytes, letting go of the entry used least
// recently first, for the caches of the window that grow with the pages, files and settings
// a person goes through. Each entry's size is the caller's estimate, given when it is stored;
// an entry larger than the whole budget is not kept. A lookup that finds its key makes the
// entry the most recently used. For one thread (the window's).
template <typename Key, typename Value>
class BoundedCache {
 public:
  explicit BoundedCache(qsizetype budget_bytes) : budget_(budget_bytes) {}

  // The entry's value, made the most recently used; null when absent. Valid until the cache
  // next changes.
  const Value* find(const Key& key) const {
    const auto it = index_.constFind(key);
    if (it == index_.cend()) return nullptr;
    entries_.splice(entries_.end(), entries_, *it);
    return &entries_.back().value;
  }
  // The same, or `fallback` when absent.
  Value value(const Key& key, const Value& fallback = Value()) const {
    const Value* found = find(key);
    return found != nullptr ? *found : fallback;
  }
  bool contains(const Key& key) const { return index_.contains(key); }

  // Stores or replaces the entry as the most recently used one, then lets go of the least
  // recently used ones until the budget holds.
  void insert(const Key& key, Value value, qsizetype bytes) {
    remove(key);
    if (bytes > budget_) return;
    entries_.push_back(Entry{key, std::move(value), bytes});
    index_.insert(key, std::prev(entries_.end()));
    total_ += bytes;
    while (total_ > budget_) erase(entries_.begin());
  }

  bool remove(const Key& key) {
    const auto it = index_.constFind(key);
    if (it == index_.cend()) return false;
    erase(*it);
    return true;
  }

  // Removes every entry for which `pred(key, value)` holds.
  template <typename Pred>
  void remove_if(Pred pred) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      const auto next = std::next(it);
      if (pred(it->key, it->value)) erase(it);
      it = next;
    }
  }

  // The key of the first entry, least recently used first, for which `pred(key, value)`
  // holds; none changes its place.
  template <typename Pred>
  const Key* find_key(Pred pred) const {
    for (const Entry& entry : entries_) {
      if (pred(entry.key, entry.value)) return &entry.key;
    }
    return nullptr;
  }

  void clear() {
    entries_.clear();
    index_.clear();
    total_ = 0;
  }

  qsizetype size() const { return index_.size(); }
  // The estimated bytes of every entry kept.
  qsizetype bytes() const { return total_; }
  qsizetype budget() const { return budget_; }

 private:
  struct Entry {
    Key key;
    Value value;
    qsizetype bytes;
  };
  using Entries = std::list<Entry>;

  void erase(typename Entries::iterator it) {
    total_ -= it->bytes;
    index_.remove(it->key);
    entries_.erase(it);
  }

  const qsizetype budget_;
  mutable Entries entries_;  // least recently used first; a lookup reorders it
  QHash<Key, typename Entries::iterator> index_;
  qsizetype total_ = 0;
};

}  // namespace gui
