#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "gui/preview/search_across_files.h"
#include "gui/preview/search_bar.h"
#include "gui/widgets/status_line.h"

namespace workspace {
class Workspace;
}

namespace gui {

class PreviewPanel;

// The search across every loaded file (each file's redacted output when one was written), as
// the search bar's text changes and Return steps through the hits, and the jump from a list
// text or a chip to its first occurrence. Both read the documents on search threads of their
// own (SearchAcrossFiles); the controller only gathers what they find, shows it in the bar and
// the preview, and has the file of a hit shown. Window thread only.
class SearchController : public QObject {
  Q_OBJECT

 public:
  // `navigate_to_file` shows a loaded file as a click on its row would.
  SearchController(const workspace::Workspace& work, SearchBar& bar, PreviewPanel& preview, StatusLine status,
                   std::function<void(const QString&)> navigate_to_file, QObject* parent = nullptr);

  // Every hit of `query` in every loaded file (its redacted output when one was written), read
  // on the calling thread: the whole search at once. The bar itself searches on the search
  // thread, as the box's text changes.
  SearchState build_global_search(const QString& query) const;
  const std::optional<SearchState>& search_state() const { return search_state_; }
  // Whether a search across files or a jump to a list text is still reading documents.
  bool search_running() const;
  // Abandons the search and the jump in hand; what they still find is dropped.
  void stop_searches();

  void on_search_changed(const QString& query);
  void on_search_enter(const QString& query);
  // Looks for the first occurrence of `raw` (blanks collapsed), in the file on show first.
  void scroll_to_list_text(const QString& raw);
  // Another file went on show: the search ends unless a hit brought it there.
  void on_file_shown();

 private:
  // The files to search, in the order given, each with the document read for it.
  QList<SearchSource> search_sources(const QStringList& paths) const;
  void on_search_found(quint64 id, const QString& path, const QList<PageHits>& pages);
  void on_search_finished(quint64 id, int hidden, const QString& error);
  void on_jump_found(quint64 id, const QString& path, const QList<PageHits>& pages);
  void on_jump_finished(quint64 id, int hidden, const QString& error);
  // Shows the current hit of search_state_: its file, its page scrolled to, the count.
  void show_current_hit();

  const workspace::Workspace& workspace_;
  SearchBar& bar_;
  PreviewPanel& preview_;
  const StatusLine status_;
  const std::function<void(const QString&)> navigate_to_file_;
  std::optional<SearchState> search_state_;
  // While a hit's file is being shown.
  bool navigating_ = false;
  // The search typed in the box, and the jump to a clicked text, each on a thread of its own.
  SearchAcrossFiles* search_ = nullptr;
  SearchAcrossFiles* jump_search_ = nullptr;
  // The search whose hits are being gathered (0: none), and what it has found so far.
  quint64 search_id_ = 0;
  QList<SearchState::Match> search_matches_;
  SearchState::FilePageRects search_files_;
  // The files of the running search with hits outside their visible pages, and the status
  // line that named them (cleared by the next search).
  QStringList search_hidden_files_;
  QString search_hint_;
  // Whether the current hit was gone to (by Return or a jump) since the search was made.
  bool search_shown_ = false;
  // The jump being looked for (0: none) and its text.
  quint64 jump_id_ = 0;
  QString jump_text_;
};

}  // namespace gui
