#pragma once

#include "gui/detection/detection_provider.h"
#include "gui/preview/preview_label.h"
#include "workspace/replacements.h"
#include "gui/preview/search_bar.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "workspace/workspace.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace pdf_backend {
class Document;
}

namespace gui {

class PageContainer;
class ThumbnailStrip;

// Drawn rectangles (workspace::RectRedactions): the workspace's.
// Source path -> path of its redacted output.
using OutputPaths = QHash<QString, QString>;

// The pages the OCR prefetch asks for: of the five after `current_page` (within
// `page_count`), those whose verdict is known to be image-only, ascending. Unknown verdicts
// are never guessed at, so no text is extracted for it.
QList<int> prefetch_candidates(int current_page, int page_count,
                               const std::function<std::optional<bool>(int page)>& image_only);

// The centre pane of the main window: the thumbnail rail, one PDF as a continuous scroll of
// pages (a PageContainer in a scroll area) and the navigation and zoom bar under it.
//
// It owns the window's DetectionProvider (and through it the detection helper process). Each
// page that comes into view is set up for detection: a text page from the provider's cache
// or by a request to the helper, an image-only page through OCR; each answer becomes the
// page's overlays, its card's overlays and a matches_updated. While a file's redacted output
// is on show, only its "Also Redact" boxes are shown until refresh_detection().
//
// Paths: the source path (preview_path) keys drawn rectangles and search hits; requests and
// incoming results use the display path (the redacted output recorded for the source, else
// the source itself). Rectangles are in the displayed frame of their page, as they come;
// nothing here maps them.
//
// The work it shows comes from the workspace it observes (set_workspace): the outputs, the
// drawn rectangles, the "Don't Redact" list and the texts to mark. The rectangles' overlays
// follow each change of them; a switch of scope or of the enabled types, and a history step
// that restores the lists, take the texts to mark anew and refresh the detection. The texts
// to mark are a copy, taken again by sync_redaction_targets() and on those signals; the rest
// is read at each request. What a page of the file on show is found to hold it adds to the
// workspace's detections itself (as a DetectionSink), before matches_updated.
//
// The context objects handed over by set_context, set_settings, set_output_paths and
// set_rect_redactions are the caller's own: the panel keeps pointers to them and reads them
// at each request, so the caller keeps them alive while the panel may read them (a null
// pointer reads as empty). set_workspace points the lists, outputs and rectangles at the
// workspace (and at the panel's copy of the texts to mark).
// Window thread only; no failure of a handler reaches Qt's event loop.
class PreviewPanel : public QWidget {
  Q_OBJECT

 public:
  // Pixels the fits take off the viewport's width (and, for a page fit, its height).
  static constexpr int FIT_MARGIN = 20;
  static constexpr double ZOOM_STEP = 0.25;
  static constexpr double ZOOM_MIN = 0.5;      // smallest zoom a step gives
  static constexpr double ZOOM_MAX = 4.0;      // largest zoom of steps and fits
  static constexpr double FIT_ZOOM_MIN = 0.25;  // smallest zoom a fit gives

  // The callbacks are handed unchanged to every page of every document loaded
  // (`on_selection` is the window's on_text_selected). The provider, and with it the
  // detection helper (`sorvanix --ocr-helper` beside the running program), starts here.
  explicit PreviewPanel(PageCallbacks callbacks = {}, QWidget* parent = nullptr);
  ~PreviewPanel() override;

  // --- state ---

  DetectionProvider* detection_provider() const { return provider_; }
  // The open document on show (the redacted output when that is shown); owned by the panel.
  const pdf_backend::Document* current_doc() const { return current_doc_.get(); }
  // The source path of the file on show, also while its output is shown; none when nothing
  // is shown (a failed open names the file that failed).
  const std::optional<QString>& preview_path() const { return preview_path_; }
  bool viewing_redacted() const { return viewing_redacted_; }
  // The page at the viewport's top edge; 0 without pages.
  int current_page() const;
  double zoom() const { return zoom_; }
  // "width", "page" or none.
  const std::optional<QString>& fit_mode() const { return fit_mode_; }
  // The widget of the current page, when it has one.
  PreviewLabel* preview_label() const;
  PageContainer* page_container() const { return page_container_; }
  ThumbnailStrip* thumbnail_strip() const { return thumb_strip_; }
  QScrollArea* scroll_area() const { return scroll_area_; }
  QLabel* page_label() const { return page_label_; }
  QLabel* zoom_label() const { return zoom_label_; }
  // The text of the placeholder on show; empty while pages are shown.
  QString placeholder_text() const;
  // The OCR hint's text while it is shown; empty otherwise.
  QString ocr_hint_text() const;
  // Pages whose OCR result is awaited.
  const QSet<int>& ocr_pending_pages() const { return ocr_pending_pages_; }
  const std::optional<SearchState>& search_state() const { return search_state_; }
  QPushButton* prev_button() const { return prev_btn_; }
  QPushButton* next_button() const { return next_btn_; }
  QPushButton* zoom_in_button() const { return zoom_in_btn_; }
  QPushButton* zoom_out_button() const { return zoom_out_btn_; }
  QPushButton* fit_width_button() const { return fit_width_btn_; }
  QPushButton* fit_page_button() const { return fit_page_btn_; }

  // --- loading ---

  // Closes the document on show and opens `path`. `source_path` names the source file when
  // `path` is its redacted output (empty: `path` is the source). With `preserve_state` the
  // zoom, fit mode and scroll positions stay as they were (pending events are processed once
  // before the scroll is restored); without it the view starts at the top, fitted to the
  // width. A file that cannot be opened shows "Cannot open PDF: <reason>".
  void load_file(const QString& path, const QString& source_path = QString(), bool preserve_state = false,
                 bool viewing_redacted = false);
  // Closes the document and shows "Select a file to preview"; emits matches_updated({}).
  void clear();
  // The pages in view ask for detection again (viewing_redacted unchanged).
  void render_page();
  // Leaves the redacted view; the pages in view forget their detections and are set up anew.
  void refresh_detection();
  // The same over the next turns of the event loop, a page at a time (the current one first),
  // however often it is asked meanwhile; the redacted view is left at once.
  // refresh_detection() leaves nothing of it to do.
  void schedule_refresh_detection();
  // Stops the detection helper (at the window's close).
  void shutdown();

  // --- navigation and zoom ---

  void prev_page();
  void next_page();
  void zoom_in();
  void zoom_out();
  void fit_width();
  void fit_page();
  // Puts the page's top at the viewport's top; nothing for a page out of range.
  void go_to_page(int page_num);

  // --- context ---

  // Observes `workspace` (not null; the caller keeps it alive), reads the work it shows from
  // it and adds the detections of the pages it shows to it; called once. Its reactions come
  // after those of receivers connected before.
  void set_workspace(workspace::Workspace* workspace);
  // Takes the texts to mark from the workspace again (its current redaction targets), with
  // the PII types of those carried from the detections.
  void sync_redaction_targets();
  // The copy of the texts to mark taken from the workspace.
  const QStringList& redaction_targets() const {
    ensure_redaction_targets();
    return redaction_targets_;
  }
  // Observes `store` (the caller keeps it alive): requests take their settings from it, and
  // the pages on show are detected again when a setting other than the enabled types changes
  // (those the panel follows through the workspace). Its reactions come after those of
  // receivers connected before.
  void set_settings_store(const settings::Store* store);
  void set_context(const settings::Store* store, const QStringList* manual_texts, const QStringList* blocklist);
  void set_output_paths(const OutputPaths* output_paths);
  void set_rect_redactions(const workspace::RectRedactions* rect_redactions);
  // Keeps a copy and hands it to the pages in view.
  void set_replacements(const workspace::Replacements& replacements);
  // Drops the provider's (and helper's) cached results of `path`, of every file when absent.
  void invalidate_ocr_cache(const std::optional<QString>& path = std::nullopt);

  // --- drawn rectangles and interaction ---

  void update_rect_overlays();
  void toggle_rect_mode(bool enabled);
  // Locks (false) or unlocks the pages against the mouse: the page container on show and
  // every one made for a document loaded while the lock holds.
  void set_interaction_enabled(bool enabled);
  bool interaction_enabled() const { return interaction_enabled_; }

  // --- the word selection: each acts on the first page in view whose selection is not
  // blank ---

  void clear_selection();
  bool selection_overlaps_detections() const;
  void expand_selection_to_detection();
  QString selected_text() const;
  void commit_selection_as_manual();
  void hide_detections_overlapping_selection();
  void drop_manual_overlays_for_text(const QString& text);

  // --- search ---

  void set_search_state(const std::optional<SearchState>& state);
  void clear_search();
  // Scrolls so that the centre of `rect` (displayed frame of `page_num`) is inside the view
  // with a 100 px margin, as far as the scroll range allows.
  void scroll_to_rect(int page_num, const pdf_backend::Rect& rect);

  void refresh_styles();

 signals:
  // The provider's progress line, empty when idle.
  void ocr_status(const QString& text);
  // Whether any page's OCR result is awaited.
  void ocr_active(bool active);
  // The matches of the page whose result was just applied; empty on clear and
  // while a redacted output is shown.
  void matches_updated(const ocr_helper::DetectedMatches& matches);
  // PDF files dropped on the panel (folders give the PDFs below them).
  void files_dropped(const QStringList& paths);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build_ui();
  void set_nav_enabled(bool enabled);
  void show_placeholder(const QString& text);
  void discard_container();
  void close_doc();
  void emit_ocr_active();
  QString display_path() const;

  void scroll_to_page(int page_num);
  void apply_zoom(double new_zoom);
  void apply_fit();
  void on_scroll();
  void update_visible();
  void update_page_indicator();
  void set_zoom_text();

  void on_page_needs_setup(int page_num);
  void setup_page(int page_num, PreviewLabel* label);
  void on_settings_changed(const QStringList& keys);
  // The detection context as requests take it: no types enabled until a store is set.
  const settings::Settings& context_settings() const;
  QStringList context_manual_texts() const {
    if (manual_texts_ == &redaction_targets_) ensure_redaction_targets();
    return manual_texts_ ? *manual_texts_ : QStringList();
  }
  QStringList context_blocklist() const { return blocklist_ ? *blocklist_ : QStringList(); }
  bool debug_ocr_overlay() const;
  void run_detection_for_page(int page_num, PreviewLabel* label);
  void request_ocr_detection(int page_num);
  void trigger_prefetch();
  void apply_result(int page_num, PreviewLabel* label, const DetectionResult& result, bool signalled);
  void on_detection_ready(const DetectionResultPtr& result);
  void on_ocr_started();
  void on_ocr_error(const QString& message);

  void update_rect_overlays_for_page(int page_num, PreviewLabel* label);
  void apply_search_highlights();
  void apply_search_highlights_for_page(int page_num, PreviewLabel* label);
  PreviewLabel* active_label() const;
  void show_ocr_hint(const QString& text);
  void hide_ocr_hint();

  PageCallbacks callbacks_;
  std::unique_ptr<pdf_backend::Document> current_doc_;
  double zoom_;
  std::optional<QString> fit_mode_ = QStringLiteral("width");
  std::optional<QString> preview_path_;
  bool viewing_redacted_ = false;
  bool interaction_enabled_ = true;
  std::optional<SearchState> search_state_;
  DetectionProvider* provider_ = nullptr;
  QSet<int> ocr_pending_pages_;
  // Pages set up without an OCR verdict (their render could not read the text) whose text
  // request is out: the answer decides whether they go to OCR.
  QSet<int> verdict_pending_;
  // The last page detection that failed, kept on the status line until a page succeeds.
  QString detection_failure_;
  // Bumped by every load and clear: a load that finds it changed after processing events
  // leaves the later file alone.
  quint64 load_generation_ = 0;

  const workspace::Workspace* workspace_ = nullptr;
  workspace::DetectionSink* detections_ = nullptr;
  // Takes the texts to mark from the workspace when they are stale.
  void ensure_redaction_targets() const;
  void on_refresh_timer();
  // The texts to mark, taken when first asked for after they went stale.
  mutable QStringList redaction_targets_;
  mutable bool targets_stale_ = false;
  // The target keys (redactor::target_key) of the "Also Redact" texts among the texts to mark:
  // their marks keep the list's colour, while a text carried from the detections takes its
  // type's (Workspace::carried_type), as its chip does.
  mutable QSet<QString> manual_target_keys_;
  // Asks the pages again on a later turn of the event loop (schedule_refresh_detection): a
  // zero-interval timer, so that the timers due by then run first.
  QTimer refresh_timer_;
  bool refresh_started_ = false;
  QList<int> refresh_pages_;  // the pages on show still to be asked again
  const settings::Store* settings_store_ = nullptr;
  QMetaObject::Connection settings_connection_;
  const QStringList* manual_texts_ = nullptr;
  const QStringList* blocklist_ = nullptr;
  const OutputPaths* output_paths_ = nullptr;
  const workspace::RectRedactions* rect_redactions_ = nullptr;
  workspace::Replacements replacements_;
  QHash<QString, QString> replacement_map_;

  ThumbnailStrip* thumb_strip_ = nullptr;
  QScrollArea* scroll_area_ = nullptr;
  QPointer<QWidget> placeholder_;
  QPointer<PageContainer> page_container_;
  QPushButton* prev_btn_ = nullptr;
  QPushButton* next_btn_ = nullptr;
  QPushButton* zoom_out_btn_ = nullptr;
  QPushButton* zoom_in_btn_ = nullptr;
  QPushButton* fit_width_btn_ = nullptr;
  QPushButton* fit_page_btn_ = nullptr;
  QLabel* page_label_ = nullptr;
  QLabel* zoom_label_ = nullptr;
  QPointer<QLabel> ocr_hint_label_;
  bool ocr_hint_running_ = false;  // the hint on show is "Running OCR..."
};

}  // namespace gui

