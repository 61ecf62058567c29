#pragma once

#include <QStringList>

#include <utility>

namespace gui {

// What was last made of a long list, for lists that every page shown makes again from the
// same data (a preview's values to redact can number thousands). A list that still shares
// its data with the one kept is unchanged, since the copy kept makes any change detach it:
// it is answered with what was kept. Short lists are made each time. For one thread.
template <typename Made>
class LastListResult {
 public:
  template <typename Make>
  Made operator()(const QStringList& list, Make&& make) {
    if (list.size() < KEPT_FROM) return make(list);
    if (!list.isSharedWith(list_)) {
      made_ = make(list);
      list_ = list;
    }
    return made_;
  }

 private:
  static constexpr qsizetype KEPT_FROM = 64;
  QStringList list_;
  Made made_{};
};

}  // namespace gui
