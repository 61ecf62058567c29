#pragma once

#include "pdf_backend/geometry.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <tuple>

class QLabel;
class QLineEdit;

// The search across all loaded files: the immutable record of its hits, and the toolbar's
// search box. Window thread only.
namespace gui {

// One search's outcome: every hit as (source path, 0-based page, rectangle in the displayed
// frame), the same hits grouped by file and page, and which one is current. Never changed
// once made; next_match() makes a new record that shares the hit tables, so a record handed
// to the preview can be shared with the window. Hits that lie outside their page as shown
// (hidden text) cannot be shown or stepped to: they are only counted, in hidden().
class SearchState {
 public:
  using Rect = pdf_backend::Rect;
  using Match = std::tuple<QString, int, Rect>;
  using PageRects = QHash<int, QList<Rect>>;
  using FilePageRects = QHash<QString, PageRects>;

  SearchState() = default;
  SearchState(QString query, QList<Match> matches, FilePageRects file_page_rects, int flat_index = 0, int total = 0,
              int hidden = 0);

  const QString& query() const { return query_; }
  const QList<Match>& matches() const { return *matches_; }
  const FilePageRects& file_page_rects() const { return *file_page_rects_; }
  int flat_index() const { return flat_index_; }
  int total() const { return total_; }
  int hidden() const { return hidden_; }

  // The same record when there are no hits; else one whose current hit is the next, the
  // last wrapping to the first.
  SearchState next_match() const;
  // The current hit; none without hits.
  std::optional<Match> current_location() const;
  // The hits of that file and page; empty when none are recorded.
  QList<Rect> rects_for_file_page(const QString& file_path, int page) const;
  // Position of the current hit in that page's list (the first equal rectangle) when the
  // current hit lies on that file and page; else none.
  std::optional<int> current_rect_index_on_page(const QString& file_path, int page) const;

  friend bool operator==(const SearchState& a, const SearchState& b);

 private:
  QString query_;
  std::shared_ptr<const QList<Match>> matches_ = std::make_shared<const QList<Match>>();
  std::shared_ptr<const FilePageRects> file_page_rects_ = std::make_shared<const FilePageRects>();
  int flat_index_ = 0;
  int total_ = 0;
  int hidden_ = 0;
};

// The toolbar's search box: a 180 px line edit with the placeholder "Search..." and a 60 px
// count label ("3 of 12").
class SearchBar : public QWidget {
  Q_OBJECT

 public:
  explicit SearchBar(QWidget* parent = nullptr);

  // Empty when `total` is 0, else "current of total".
  void set_count(int current, int total);
  // Shows `text` in the box without emitting text_changed; the count stays.
  void set_query(const QString& text);
  // Empties the box without emitting text_changed, and the count.
  void clear_search();
  void refresh_styles();

  QLineEdit* input() const { return input_; }
  QLabel* count_label() const { return count_label_; }

 signals:
  // The box's text changed by the user's editing (never by set_query or clear_search).
  void text_changed(const QString& text);
  // Return or Enter pressed in the box, with its text (also when empty or unchanged).
  void enter_pressed(const QString& text);

 private:
  QLineEdit* input_ = nullptr;
  QLabel* count_label_ = nullptr;
};

}  // namespace gui
