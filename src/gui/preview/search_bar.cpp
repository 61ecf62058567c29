/*
 * Holds the outcome of a search as a value that can be copied cheaply, and builds the toolbar box
 * in which the query is typed. Stepping to another hit copies the record and changes its index,
 * while the hit tables stay shared between the copies. The box reports typing and Return as
 * signals of its own; text set from code passes behind a signal blocker, so it is not mistaken for
 * typing.
 */
#include "gui/preview/search_bar.h"

#include "gui/style/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

namespace gui {

// The tables are moved into shared constant objects, so copying the record later copies two
// pointers and not the lists.
SearchState::SearchState(QString query, QList<Match> matches, FilePageRects file_page_rects, int flat_index, int total,
                         int hidden)
    : query_(std::move(query)),
      matches_(std::make_shared<const QList<Match>>(std::move(matches))),
      file_page_rects_(std::make_shared<const FilePageRects>(std::move(file_page_rects))),
      flat_index_(flat_index),
      total_(total),
      hidden_(hidden) {}

SearchState SearchState::next_match() const {
  if (total_ == 0) return *this;
  SearchState next = *this;
  // With 3 hits, index 0 goes to 1, and index 2 goes to (2 + 1) % 3 = 0. The early return for a
  // total of 0 also keeps the modulo from dividing by zero.
  next.flat_index_ = (flat_index_ + 1) % total_;
  return next;
}

std::optional<SearchState::Match> SearchState::current_location() const {
  // The total and the index are given to the constructor separately from the list, so the index is
  // checked against the list itself before it is used.
  if (total_ == 0 || flat_index_ < 0 || flat_index_ >= matches_->size()) return std::nullopt;
  return matches_->at(flat_index_);
}

QList<SearchState::Rect> SearchState::rects_for_file_page(const QString& file_path, int page) const {
  const auto file = file_page_rects_->constFind(file_path);
  if (file == file_page_rects_->cend()) return {};
  // A page without an entry yields an empty list, the same answer as for an unknown file.
  return file->value(page);
}

std::optional<int> SearchState::current_rect_index_on_page(const QString& file_path, int page) const {
  const std::optional<Match> current = current_location();
  if (!current || std::get<0>(*current) != file_path || std::get<1>(*current) != page) return std::nullopt;
  const QList<Rect> rects = rects_for_file_page(file_path, page);
  const qsizetype idx = rects.indexOf(std::get<2>(*current));
  if (idx < 0) return std::nullopt;
  return int(idx);
}

// The tables are compared by content, so two records built separately from the same hits are
// equal.
bool operator==(const SearchState& a, const SearchState& b) {
  return a.query_ == b.query_ && *a.matches_ == *b.matches_ && *a.file_page_rects_ == *b.file_page_rects_ &&
         a.flat_index_ == b.flat_index_ && a.total_ == b.total_ && a.hidden_ == b.hidden_;
}

namespace {

// The colours are written into the string when it is built; a later change of colours shows only
// after refresh_styles() has built it again.
QString input_style() {
  return QStringLiteral(
             "QLineEdit { border: 1px solid %1; border-radius: 4px; padding: 3px 8px; font-size: %2; "
             "background: %3; color: %4; }"
             "QLineEdit:focus { border: 1px solid %5; }")
      .arg(c(QStringLiteral("border")), FONT_BODY, c(QStringLiteral("bg_primary")), c(QStringLiteral("text_primary")),
           c(QStringLiteral("brand_red")));
}

QString count_style() {
  return QStringLiteral("QLabel { color: %1; font-size: %2; }").arg(c(QStringLiteral("text_muted")), FONT_BODY);
}

}  // namespace

SearchBar::SearchBar(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->setSpacing(4);
  input_ = new QLineEdit(this);
  input_->setPlaceholderText(QStringLiteral("Search..."));
  input_->setFixedWidth(180);
  count_label_ = new QLabel(this);
  count_label_->setFixedWidth(60);
  count_label_->setAlignment(Qt::AlignCenter);
  layout->addWidget(input_);
  layout->addWidget(count_label_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  // QLineEdit emits textChanged for setText() and clear() as well as for typing, which is why the
  // methods that set the text block its signals first.
  connect(input_, &QLineEdit::textChanged, this, &SearchBar::text_changed);
  // returnPressed covers Return and Enter.
  connect(input_, &QLineEdit::returnPressed, this, [this] { emit enter_pressed(input_->text()); });
  refresh_styles();
}

void SearchBar::set_count(int current, int total) {
  count_label_->setText(total == 0 ? QString() : QStringLiteral("%1 of %2").arg(current).arg(total));
}

void SearchBar::set_query(const QString& text) {
  // The blocker lasts until the end of the method and restores the former state by itself.
  const QSignalBlocker blocker(input_);
  input_->setText(text);
}

void SearchBar::clear_search() {
  {
    const QSignalBlocker blocker(input_);
    input_->clear();
  }
  count_label_->clear();
}

void SearchBar::refresh_styles() {
  input_->setStyleSheet(input_style());
  count_label_->setStyleSheet(count_style());
}

}  // namespace gui
