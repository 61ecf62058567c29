#pragma once

#include <QHash>
#include <QString>

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

namespace sablepage {

// A bounded map from text keys to values that forgets the least recently used entry first,
// for the process-wide OCR caches. A lookup that finds its key makes the entry the most
// recently used; a store puts its entry last and then trims the map back to its bound.
//
// Every operation takes the cache's own lock, so threads may share one cache; the lock is
// never held while a caller computes the value it is about to store. Values are copied out:
// keep them cheap to copy (implicitly shared Qt containers, optionals of them).
template <typename Value>
class LruCache {
 public:
  explicit LruCache(std::size_t max_size) : max_size_(max_size) {}

  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  std::optional<Value> get(const QString& key) {
    std::lock_guard lock(mutex_);
    const auto it = index_.constFind(key);
    if (it == index_.cend()) return std::nullopt;
    entries_.splice(entries_.end(), entries_, *it);
    return entries_.back().second;
  }

  // Stores or replaces the entry as the most recently used one.
  void put(const QString& key, Value value) {
    std::lock_guard lock(mutex_);
    if (const auto it = index_.constFind(key); it != index_.cend()) entries_.erase(*it);
    entries_.emplace_back(key, std::move(value));
    index_.insert(key, std::prev(entries_.end()));
    while (entries_.size() > max_size_) {
      index_.remove(entries_.front().first);
      entries_.pop_front();
    }
  }

  bool contains(const QString& key) const {
    std::lock_guard lock(mutex_);
    return index_.contains(key);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    entries_.clear();
  }

 private:
  using Entries = std::list<std::pair<QString, Value>>;

  const std::size_t max_size_;
  mutable std::mutex mutex_;
  Entries entries_;  // least recently used first
  QHash<QString, typename Entries::iterator> index_;
};

}  // namespace sablepage
