#pragma once

#include <QStringList>

#include <array>
#include <utility>

namespace gui {

// What was last made of long lists, for lists that every page shown makes again from the
// same data (a preview's values to redact can number thousands). A list that still shares
// its data with one kept is unchanged, since the copy kept makes any change detach it: it
// is answered with what was kept. Two lists are kept, so that a request's two lists (its
// values and its "Don't Redact" texts) do not put each other out. Short lists are made
// each time. For one thread.
template <typename Made>
class LastListResult {
 public:
  template <typename Make>
  Made operator()(const QStringList& list, Make&& make) {
    if (list.size() < KEPT_FROM) return make(list);
    for (Entry& entry : kept_) {
      if (list.isSharedWith(entry.list)) {
        std::swap(entry, kept_.front());  // the front one is the one used last
        return kept_.front().made;
      }
    }
    kept_.back() = Entry{list, make(list)};
    std::swap(kept_.back(), kept_.front());
    return kept_.front().made;
  }

 private:
  static constexpr qsizetype KEPT_FROM = 64;
  struct Entry {
    QStringList list;
    Made made{};
  };
  std::array<Entry, 2> kept_;
};

}  // namespace gui
