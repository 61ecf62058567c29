/*
 * Joins the search box, the preview and the status line to two background searches: one for the
 * typed query, one that finds where a text clicked in a list occurs. Typing starts the first,
 * whose hits arrive in parts and are gathered into tables from which a new immutable record is
 * built for the preview each time. Return steps through that record, switching the shown file when
 * the hit lies in another. The second search stops at the first page with a shown hit and makes
 * that page's hits the current search. Results are matched by search number, and 0 stands for no
 * search expected, so late signals of a replaced search fall away.
 */
#include "gui/preview/search_controller.h"

#include <QFileInfo>

#include <utility>

#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/preview/search_bar.h"
#include "pdf_backend/backend.h"
#include "textutil/text.h"
#include "workspace/workspace.h"

namespace gui {
namespace {

// The status message's quote of a text: at most 40 characters, a longer one cut to 39 and "…".
QString quoted_for_status(const QString& text) {
  constexpr qsizetype LIMIT = 40;
  return text.size() <= LIMIT ? text : text.left(LIMIT - 1) + QChar(0x2026);
}

QString file_name_of(const QString& path) { return QFileInfo(path).fileName(); }

QString quoted(const QString& text) { return QStringLiteral("\"") + quoted_for_status(text) + QStringLiteral("\""); }

}  // namespace

QList<SearchSource> SearchController::search_sources(const QStringList& paths) const {
  QList<SearchSource> sources;
  sources.reserve(paths.size());
  // A file with an entry in the output paths is searched in that output, but its hits are still
  // listed under the original path; without an entry the path stands for itself.
  for (const QString& path : paths) sources.append({path, workspace_.output_paths().value(path, path)});
  return sources;
}

SearchController::SearchController(const workspace::Workspace& work, SearchBar& bar, PreviewPanel& preview,
                                   StatusLine status, std::function<void(const QString&)> navigate_to_file,
                                   QObject* parent)
    : QObject(parent),
      workspace_(work),
      bar_(bar),
      preview_(preview),
      status_(std::move(status)),
      navigate_to_file_(std::move(navigate_to_file)),
      search_(new SearchAcrossFiles(this)),
      jump_search_(new SearchAcrossFiles(this)) {
  // The signals are emitted on the thread that owns the search objects, which is also this
  // object's, so the handlers can touch the widgets and the state without a lock.
  connect(search_, &SearchAcrossFiles::found, this,
          [this](quint64 id, const QString& path, const QList<PageHits>& pages) {
            status_.guarded("search", [&] { on_search_found(id, path, pages); });
          });
  connect(search_, &SearchAcrossFiles::finished, this, [this](quint64 id, int hidden, const QString& error) {
    status_.guarded("search", [&] { on_search_finished(id, hidden, error); });
  });
  connect(jump_search_, &SearchAcrossFiles::found, this,
          [this](quint64 id, const QString& path, const QList<PageHits>& pages) {
            status_.guarded("item_activated", [&] { on_jump_found(id, path, pages); });
          });
  connect(jump_search_, &SearchAcrossFiles::finished, this,
          [this](quint64 id, int hidden, const QString& error) {
            status_.guarded("item_activated", [&] { on_jump_finished(id, hidden, error); });
          });
}

// Dropping the record is enough to silence a typed search that is still running: its handlers
// return when there is no record, even though its number still matches.
void SearchController::on_file_shown() {
  // A file shown by a hit keeps the search; any other file ends it.
  if (navigating_) return;
  bar_.clear_search();
  search_state_.reset();
  preview_.clear_search();
}

bool SearchController::search_running() const { return search_->busy() || jump_search_->busy(); }

void SearchController::stop_searches() {
  search_->stop_search();
  jump_search_->stop_search();
  // A result already posted may still arrive after the stop; with the numbers at 0 it matches
  // nothing.
  search_id_ = 0;
  jump_id_ = 0;
}

// Does the whole search on the calling thread and returns only when the last file is read. The
// hits are listed in file, page and search order, as the background search gathers them.
SearchState SearchController::build_global_search(const QString& query) const {
  QList<SearchState::Match> matches;
  SearchState::FilePageRects files;
  int hidden = 0;
  for (const SearchSource& source : search_sources(workspace_.file_paths())) {
    std::optional<pdf_backend::Document> doc;
    try {
      doc.emplace(pdf_backend::Document::open(source.searched));
    } catch (...) {
      continue;  // a file that cannot be opened is left out
    }
    SearchState::PageRects pages;
    const int count = doc->size();
    for (int number = 0; number < count; ++number) {
      const pdf_backend::Page& page = (*doc)[number];
      const PageHits hits = split_page_hits(page, number, page_hits(page, query));
      hidden += hits.hidden;
      // Hidden hits are counted before this skip; a page with nothing but hidden hits gets no
      // entry in the tables.
      if (hits.visible.isEmpty()) continue;
      pages.insert(number, hits.visible);
      for (const pdf_backend::Rect& rect : hits.visible) matches.append({source.path, number, rect});
    }
    if (!pages.isEmpty()) files.insert(source.path, pages);
    doc->close();
  }
  const int total = int(matches.size());
  return SearchState(query, matches, files, 0, total, hidden);
}

void SearchController::on_search_changed(const QString& query) {
  // Typing replaces whatever a click on a list text is still looking for.
  jump_search_->stop_search();
  // The status line is cleared only while it still shows this hint, so a message that something
  // else has put there since stays.
  jump_id_ = 0;
  // The hint about the last search's hidden hits does not outlive it.
  if (!search_hint_.isEmpty() && status_.text() == search_hint_) status_.clear();
  search_hint_.clear();
  if (query.isEmpty() || workspace_.file_paths().isEmpty()) {
    search_->stop_search();
    search_id_ = 0;
    search_state_.reset();
    preview_.clear_search();
    bar_.set_count(0, 0);
    return;
  }
  // Starting a search abandons the former one, so no stop is needed first. The tables cleared
  // below belong to the former search, and its late parts are turned away by the new number.
  search_id_ = search_->search_all(query, search_sources(workspace_.file_paths()));
  search_matches_.clear();
  search_files_.clear();
  search_hidden_files_.clear();
  search_shown_ = false;
  // An empty record carrying the query is set at once: it takes the old hits off the preview, and
  // on_search_found() needs a record to extend.
  search_state_ = SearchState(query, {}, {});
  preview_.set_search_state(search_state_);
  bar_.set_count(0, 0);
}

// The record cannot be changed, so each part is added to the growing tables and a new record is
// made from them. If the second of 5 hits is current and a part brings 3 more, the count goes from
// "2 of 5" to "2 of 8".
void SearchController::on_search_found(quint64 id, const QString& path, const QList<PageHits>& pages) {
  if (id != search_id_ || !search_state_) return;
  // A source may arrive in several parts; later ones add their pages to the same entry.
  SearchState::PageRects& file = search_files_[path];
  for (const PageHits& hits : pages) {
    // The worker also hands over pages with only hidden hits, so that their file can be named in
    // the closing hint. The check keeps a file with several such pages from being named twice.
    if (hits.hidden > 0 && !search_hidden_files_.contains(path)) search_hidden_files_.append(path);
    if (hits.visible.isEmpty()) continue;
    file.insert(hits.page, hits.visible);
    for (const pdf_backend::Rect& rect : hits.visible) search_matches_.append({path, hits.page, rect});
  }
  // The current hit stays where Return has put it while more hits come in.
  const int current = search_state_->flat_index();
  search_state_ = SearchState(search_state_->query(), search_matches_, search_files_, current,
                              int(search_matches_.size()), search_state_->hidden());
  preview_.set_search_state(search_state_);
  // The index counts from 0 and the label from 1. When only hidden hits have come in, the total is
  // 0 and the label stays empty.
  bar_.set_count(current + 1, search_state_->total());
}

void SearchController::on_search_finished(quint64 id, int hidden, const QString& error) {
  if (id != search_id_ || !search_state_) return;
  search_id_ = 0;
  search_state_ = SearchState(search_state_->query(), search_matches_, search_files_, search_state_->flat_index(),
                              search_state_->total(), hidden);
  // The record made above keeps its own tables, so the gathering ones can be emptied.
  search_matches_.clear();
  search_files_.clear();
  QStringList names;
  // The exchange empties the member while the loop runs over the old list, leaving nothing behind
  // for the next search.
  for (const QString& path : std::exchange(search_hidden_files_, {})) names << file_name_of(path);
  // A failure takes precedence: the hint about hidden hits is then not shown, though the record
  // still holds their number.
  if (!error.isEmpty()) {
    status_.show(QStringLiteral("Search stopped: ") + error, 0);
  } else if (hidden > 0) {
    const QString in = names.isEmpty() ? QString() : QStringLiteral(" in ") + names.join(QStringLiteral(", "));
    search_hint_ = textutil::counted(hidden, QStringLiteral("hit")) + QStringLiteral(" of ") +
                   quoted(search_state_->query()) +
                   (hidden == 1 ? QStringLiteral(" lies outside the visible page") + in + QStringLiteral(" and is not shown.")
                                : QStringLiteral(" lie outside the visible pages") + in + QStringLiteral(" and are not shown."));
    status_.show(search_hint_, 0);
  }
}

// The text is only tested for being empty; the steps go through the hits of the current record.
// Return works while a search is still running, over the hits that have arrived so far.
void SearchController::on_search_enter(const QString& query) {
  if (query.isEmpty() || workspace_.file_paths().isEmpty()) return;
  if (!search_state_ || search_state_->total() == 0) return;
  // The first Return after typing goes to the first hit; each later one to the next.
  if (search_shown_) {
    search_state_ = search_state_->next_match();
  } else {
    search_shown_ = true;
  }
  show_current_hit();
}

void SearchController::show_current_hit() {
  // This is a copy of the hit, so the path and rectangle taken from it stay valid whatever happens
  // to the record during the navigation below.
  const std::optional<SearchState::Match> location = search_state_->current_location();
  if (!location) return;
  const auto& [path, page, rect] = *location;
  bar_.set_count(search_state_->flat_index() + 1, search_state_->total());
  if (preview_.preview_path() != path) {
    // Showing another file can lead to on_file_shown(), which would drop the very search being
    // stepped through; the flag holds it off. It must be lowered on an exception too, or files
    // shown later would no longer end the search.
    navigating_ = true;
    try {
      navigate_to_file_(path);
    } catch (...) {
      navigating_ = false;
      throw;
    }
    navigating_ = false;
  }
  preview_.set_search_state(search_state_);
  // A match whose file left the list since the search is not scrolled to in another file.
  if (preview_.preview_path() != path || preview_.current_doc() == nullptr) return;
  // The shown document need not be the one that was searched, so the page number is checked
  // against its size before scrolling.
  if (page < 0 || page >= preview_.current_doc()->size()) return;
  preview_.scroll_to_rect(page, rect);
}

void SearchController::scroll_to_list_text(const QString& raw) {
  // Runs of white space become single spaces and the ends are trimmed, so a text broken over two
  // lines is looked for as one line. A text of only white space starts nothing.
  const QString text = raw.simplified();
  if (text.isEmpty() || workspace_.file_paths().isEmpty()) return;
  // The shown file first: the text is most likely wanted where the person is looking.
  const std::optional<QString> current = preview_.preview_path();
  QStringList order;
  if (current && workspace_.file_paths().contains(*current)) order.append(*current);
  for (const QString& path : workspace_.file_paths()) {
    // The current file is already at the front and is skipped here. When no file is shown, the
    // comparison with the empty optional is true for all paths, so the list keeps its order.
    if (path != current) order.append(path);
  }
  // Kept for the handlers, which need the text for the search box and the messages but get only
  // the number with the signal.
  jump_text_ = text;
  jump_id_ = jump_search_->search_first(text, search_sources(order));
}

void SearchController::on_jump_found(quint64 id, const QString& file, const QList<PageHits>& pages) {
  if (id != jump_id_ || pages.isEmpty()) return;
  // The finished signal of this same search still follows; with the number cleared it is ignored
  // and does not report the text as not found.
  jump_id_ = 0;
  const int page = pages.first().page;
  const QList<pdf_backend::Rect> rects = pages.first().visible;
  if (rects.isEmpty()) return;
  QList<SearchState::Match> matches;
  for (const pdf_backend::Rect& rect : rects) matches.append({file, page, rect});
  SearchState::FilePageRects files;
  files[file].insert(page, rects);
  // The hits of that page become the search; a search still typed for is dropped.
  search_->stop_search();
  search_id_ = 0;
  search_state_ = SearchState(jump_text_, matches, files, 0, int(rects.size()));
  // The first hit is shown right below, so the next Return must go on to the second one.
  search_shown_ = true;
  // set_query() emits no text_changed, so the text placed here does not count as typing. The count
  // is filled in by show_current_hit().
  bar_.set_query(jump_text_);
  show_current_hit();
}

// Gets past the number check only when no shown hit was found, since on_jump_found() clears the
// number. What remains is a failure, a text with only hidden hits, or no hit at all, tested in
// that order.
void SearchController::on_jump_finished(quint64 id, int hidden, const QString& error) {
  if (id != jump_id_) return;
  jump_id_ = 0;
  if (!error.isEmpty()) {
    status_.show(QStringLiteral("Search stopped: ") + error, 0);
  } else if (hidden > 0) {
    status_.show(quoted(jump_text_) + QStringLiteral(" lies only outside the visible pages and cannot be shown."), 0);
  } else {
    status_.show(quoted(jump_text_) + QStringLiteral(" not found in any document."), 0);
  }
}

}  // namespace gui
