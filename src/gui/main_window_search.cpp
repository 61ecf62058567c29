// The main window's search across all loaded files, and the jump from a list text or a chip
// to its first occurrence.

#include <QLineEdit>

#include "gui/main_window.h"
#include "gui/page_container.h"
#include "gui/preview_panel.h"
#include "gui/search_bar.h"
#include "pdf_backend/backend.h"
#include "redactor/widget_detector.h"

namespace gui {
namespace {

// The status message's quote of a text: at most 40 characters, a longer one cut to 39 and "…".
QString quoted_for_status(const QString& text) {
  constexpr qsizetype LIMIT = 40;
  return text.size() <= LIMIT ? text : text.left(LIMIT - 1) + QChar(0x2026);
}

}  // namespace

QList<pdf_backend::Rect> MainWindow::page_hits(const pdf_backend::Page& page, const QString& query) {
  // The text layer is read in the displayed frame already; form fields live in the page's
  // own frame and are turned into the displayed one.
  QList<pdf_backend::Rect> hits = page.search_for(query);
  // Field hits are appended after the text hits, so within a page the match list holds all text
  // hits first.
  const QList<pdf_backend::Rect> fields = redactor::search_widget_values(page, query);
  if (!fields.isEmpty()) {
    const bool rotated = page.rotation() != 0;
    for (const pdf_backend::Rect& field : fields) hits.append(rotated ? field * ~page.derotation_matrix() : field);
  }
  return hits;
}

// Collects matches in file, page and hit order. A file with an entry in output_paths_ is searched
// in that output, yet its matches carry the source path, which is what navigation and the preview
// comparison use.
SearchState MainWindow::build_global_search(const QString& query) {
  QList<SearchState::Match> matches;
  SearchState::FilePageRects files;
  QHash<QString, std::shared_ptr<pdf_backend::Document>> kept;
  for (const QString& source : file_paths_) {
    const QString searched = output_paths_.value(source, source);
    std::shared_ptr<pdf_backend::Document> doc = search_docs_.value(searched);
    if (!doc) {
      try {
        doc = std::make_shared<pdf_backend::Document>(pdf_backend::Document::open(searched));
      } catch (...) {
        continue;  // a file that cannot be opened is left out
      }
    }
    // Only documents used in this pass are carried over, keyed by the path actually searched.
    // Replacing search_docs_ below thus drops the handles of files that left the list or whose
    // output path changed. A file that failed to open is not kept, so the next search tries it
    // again.
    kept.insert(searched, doc);
    SearchState::PageRects pages;
    const int count = doc->size();
    for (int number = 0; number < count; ++number) {
      const QList<pdf_backend::Rect> hits = page_hits((*doc)[number], query);
      if (hits.isEmpty()) continue;
      pages.insert(number, hits);
      for (const pdf_backend::Rect& rect : hits) matches.append({source, number, rect});
    }
    if (!pages.isEmpty()) files.insert(source, pages);
  }
  search_docs_ = kept;
  const int total = int(matches.size());
  return SearchState(query, matches, files, 0, total);
}

void MainWindow::on_search_changed(const QString& query) {
  // An empty query or file list clears the state, the panel and the counter together, so that no
  // old match stays reachable through Enter.
  if (query.isEmpty() || file_paths_.isEmpty()) {
    search_state_.reset();
    preview_panel_->clear_search();
    search_bar_->set_count(0, 0);
    return;
  }
  search_state_ = build_global_search(query);
  preview_panel_->set_search_state(search_state_);
  if (search_state_->total() > 0) {
    search_bar_->set_count(1, search_state_->total());
  } else {
    search_bar_->set_count(0, 0);
  }
}

void MainWindow::on_search_enter(const QString& query) {
  if (query.isEmpty() || file_paths_.isEmpty()) return;
  if (!search_state_ || search_state_->total() == 0) return;
  // The state is replaced by its successor and not changed in place, so the panel must be handed
  // the new one below.
  search_state_ = search_state_->next_match();
  const std::optional<SearchState::Match> location = search_state_->current_location();
  if (!location) return;
  const auto& [path, page, rect] = *location;
  // flat_index counts from zero and the bar from one: index 0 of 5 is shown as 1 and 5.
  search_bar_->set_count(search_state_->flat_index() + 1, search_state_->total());
  // preview_path() may be empty, which also compares unequal and leads to navigation.
  if (preview_path() != path) {
    // The flag marks the file switch as coming from the search. It has to be lowered on the
    // exception path too, or later switches would still count as search navigation.
    search_navigating_ = true;
    try {
      navigate_to_file(path);
    } catch (...) {
      search_navigating_ = false;
      throw;
    }
    search_navigating_ = false;
  }
  preview_panel_->set_search_state(search_state_);
  // A match whose file left the list since the search is not scrolled to in another file.
  if (preview_path() != path || preview_panel_->current_doc() == nullptr) return;
  // The page number comes from the document that was searched, so it is checked against the one
  // now shown before scrolling.
  if (page < 0 || page >= preview_panel_->current_doc()->size()) return;
  preview_panel_->scroll_to_rect(page, rect);
}

// Stops at the first page with a hit and returns all hits of that page; a page number therefore
// always comes with a non-empty list.
std::pair<std::optional<int>, QList<pdf_backend::Rect>> MainWindow::first_occurrence(const pdf_backend::Document& doc,
                                                                                     const QString& text) {
  const int count = doc.size();
  for (int number = 0; number < count; ++number) {
    QList<pdf_backend::Rect> hits = page_hits(doc[number], text);
    if (!hits.isEmpty()) return {number, hits};
  }
  return {std::nullopt, {}};
}

// Looks for the text in the previewed file first, then in the others in list order: with B shown
// out of A, B, C the order is B, A, C. Whitespace is trimmed and collapsed first, so a text of
// blanks alone does nothing.
void MainWindow::scroll_to_list_text(const QString& raw) {
  const QString text = raw.simplified();
  if (text.isEmpty() || file_paths_.isEmpty()) return;
  const std::optional<QString> current = preview_path();
  QStringList order;
  if (current && file_paths_.contains(*current)) order.append(*current);
  for (const QString& path : file_paths_) {
    if (path != current) order.append(path);
  }

  std::optional<std::tuple<QString, int, QList<pdf_backend::Rect>>> target;
  for (const QString& path : order) {
    std::pair<std::optional<int>, QList<pdf_backend::Rect>> found;
    // The previewed file is searched in the document the panel already holds. Other files are
    // opened just for their own turn and closed at its end, without going through search_docs_.
    if (path == current && preview_panel_->current_doc() != nullptr) {
      found = first_occurrence(*preview_panel_->current_doc(), text);
    } else {
      std::optional<pdf_backend::Document> doc;
      try {
        doc.emplace(pdf_backend::Document::open(output_paths_.value(path, path)));
      } catch (...) {
        continue;
      }
      found = first_occurrence(*doc, text);
    }
    if (found.first) {
      target.emplace(path, *found.first, found.second);
      break;
    }
  }
  if (!target) {
    show_status(QStringLiteral("\"") + quoted_for_status(text) + QStringLiteral("\" not found in any document."));
    return;
  }

  const auto& [file, page, rects] = *target;
  QList<SearchState::Match> matches;
  for (const pdf_backend::Rect& rect : rects) matches.append({file, page, rect});
  SearchState::FilePageRects files;
  files[file].insert(page, rects);
  // The new search state covers only the page found: with three hits there, the bar shows 1 of 3
  // even if later pages or files contain the text too.
  search_state_ = SearchState(text, matches, files, 0, int(rects.size()));
  search_bar_->set_query(text);
  if (file != current) {
    search_navigating_ = true;
    try {
      navigate_to_file(file);
    } catch (...) {
      search_navigating_ = false;
      throw;
    }
    search_navigating_ = false;
  }
  // Set after the navigation, so that the highlights go to the panel once it has been switched to
  // the target file.
  preview_panel_->set_search_state(search_state_);
  preview_panel_->scroll_to_rect(page, rects.first());
  search_bar_->set_count(1, int(rects.size()));
}

}  // namespace gui
