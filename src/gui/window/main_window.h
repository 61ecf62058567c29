#pragma once

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ocr_helper/detected_match.h"
#include "gui/batch/redact_all.h"
#include "gui/preview/search_controller.h"
#include "gui/profiles/profiles_controller.h"
#include "gui/style/theme.h"
#include "gui/window/main_status_bar.h"
#include "gui/window/main_toolbar.h"
#include "redactor/audit_log.h"
#include "redactor/config.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "workspace/undo_redo.h"
#include "workspace/workspace.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QSplitter;
class QToolButton;
class QTreeWidgetItem;

namespace gui {

class BackgroundDetectionCoordinator;
class DetectedItemsWidget;
class DetectionChips;
class FileTreeWidget;
class LeftSidebar;
class MarqueeProgressBar;
class PreviewPanel;
class RedactionListManager;
class RedactionWorker;
class RightToolPanel;
class SearchBar;

// The style sheets of the window and its central widget ("centralRoot"), from the current
// theme at each call.
QString window_style();
QString central_style();

// The program's single top-level window. The user's work (the added files and their outputs,
// drawn rectangles, the lists and their scope, detections merged across files, replacement
// texts and the undo history) is its workspace's; Redact All, the search and the profiles are
// controllers of their own. The window holds the settings store, builds the toolbar, the
// file sidebar, the preview, the right tool panel, the status bar and the background scan, and
// wires them to the workspace, the controllers and each other.
//
// Every slot, callback, shortcut and dialog handler catches what it calls: a failure (a
// settings or list file that cannot be written, an undo command that fails) ends that handler
// at the failing step, is logged as a warning and shows its reason in the status bar.
// Window thread only.
class MainWindow : public QMainWindow, public Themed {
  Q_OBJECT

 public:
  // Below this width the toolbar's buttons with an icon show the icon alone.
  static constexpr int TOOLBAR_COMPACT_THRESHOLD = 1180;
  // How long closing waits for a running batch to stop before leaving it to end by itself.
  static constexpr int CLOSE_WAIT_MS = 300;

  MainWindow();
  ~MainWindow() override;

  void refresh_styles() override;

  using ToolbarButton = MainToolbar::ToolbarButton;

  // The window's parts, for the panels and the tests.
  MainToolbar* toolbar() const { return toolbar_; }
  const QList<ToolbarButton>& toolbar_btns() const { return toolbar_->buttons(); }
  bool toolbar_compact() const { return toolbar_->compact(); }
  QToolButton* rect_tool_btn() const { return toolbar_->rect_tool_btn(); }
  QToolButton* undo_btn() const { return toolbar_->undo_btn(); }
  QToolButton* redo_btn() const { return toolbar_->redo_btn(); }
  QToolButton* profiles_btn() const { return toolbar_->profiles_btn(); }
  QToolButton* save_profile_btn() const { return toolbar_->save_profile_btn(); }
  QToolButton* redact_btn() const { return toolbar_->redact_btn(); }
  QToolButton* view_report_btn() const { return toolbar_->view_report_btn(); }
  QAction* view_report_action() const { return toolbar_->view_report_action(); }
  QToolButton* settings_btn() const { return toolbar_->settings_btn(); }
  SearchBar* search_bar() const { return toolbar_->search_bar(); }
  QSplitter* splitter() const { return splitter_; }
  LeftSidebar* left_sidebar() const { return left_sidebar_; }
  PreviewPanel* preview_panel() const { return preview_panel_; }
  RightToolPanel* right_tool_panel() const { return right_tool_panel_; }
  BackgroundDetectionCoordinator* bg_detect() const { return bg_detect_; }
  MainStatusBar* status_bar() const { return status_bar_; }
  QLabel* msg_label() const { return status_bar_->msg_label(); }
  QLabel* ocr_status_label() const { return status_bar_->ocr_status_label(); }
  QLabel* bg_detect_label() const { return status_bar_->bg_detect_label(); }
  QLabel* mode_label() const { return status_bar_->mode_label(); }
  MarqueeProgressBar* ocr_progress() const { return status_bar_->ocr_progress(); }
  // The program's settings, and the store that holds them and tells their changes.
  const settings::Settings& settings() const { return settings_->settings(); }
  settings::Store* settings_store() const { return settings_; }
  bool rect_mode() const { return rect_mode_; }
  const QStringList& last_known_manual_texts() const { return last_known_manual_texts_; }
  // The "Also Redact" texts the preview last took, merged detections included.
  const QStringList& preview_manual_texts() const;

  // The user's work, and what the Parts call it in the window.
  workspace::Workspace* workspace() const { return workspace_; }
  const workspace::UndoRedoStack& undo_stack() const { return workspace_->undo_stack(); }
  const QStringList& file_paths() const { return workspace_->file_paths(); }
  const QHash<QString, QString>& output_paths() const { return workspace_->output_paths(); }
  const QHash<QString, workspace::DocumentLists>& per_doc_lists() const { return workspace_->per_doc_lists(); }
  const std::optional<QString>& per_doc_active_path() const { return workspace_->per_doc_active_path(); }
  const QList<std::pair<QString, ocr_helper::DetectedMatch>>& global_detected_matches() const {
    return workspace_->detected_matches();
  }
  const QHash<QString, QSet<QString>>& global_detected_files() const { return workspace_->detected_files(); }
  const workspace::RectRedactions& rect_redactions() const { return workspace_->rect_redactions(); }
  const workspace::Replacements& replacement_texts() const { return workspace_->replacements(); }

  // The feature controllers.
  RedactAllController* redact_all() const { return redact_all_; }
  SearchController* search() const { return search_; }
  ProfilesController* profiles() const { return profiles_; }

  // The panel accessors.
  FileTreeWidget* file_list() const;
  const QList<std::pair<QString, QCheckBox*>>& type_check_list() const;
  DetectedItemsWidget* detected_items() const;
  RedactionListManager* lists() const;

  // Status bar.
  void show_status(const QString& message, int timeout = 0) { status_bar_->show_status(message, timeout); }
  void clear_status() { status_bar_->clear_status(); }
  void refresh_mode_label() { status_bar_->refresh_mode_label(rect_mode_); }
  void on_ocr_status(const QString& message);
  void on_ocr_active(bool active);
  void refresh_ocr_indicator() { status_bar_->refresh_ocr_indicator(redact_all_->redaction_active()); }

  // Settings, categories, preview context.
  // The settings dialog, over the store: what it saves the store tells.
  void open_settings();
  void on_category_toggled();
  void on_processor_toggled();
  // Has the preview take the texts to mark again (it reads the rest of its context itself).
  void sync_preview_context();

  // Scope.
  bool is_per_document_scope() const { return workspace_->is_per_document_scope(); }
  void stash_active_per_doc_lists() { workspace_->stash_active_per_doc_lists(); }
  void load_per_doc_lists(const std::optional<QString>& path) { workspace_->load_per_doc_lists(path); }
  void on_scope_changed(const QString& old_scope, const QString& new_scope);

  // Detections across files.
  void accumulate_global_detections(const ocr_helper::DetectedMatches& matches,
                                    const std::optional<QString>& source_path = std::nullopt);
  ocr_helper::DetectedMatches get_filtered_detected_items() const { return workspace_->filtered_detections(); }
  QStringList current_redaction_targets() const { return workspace_->current_redaction_targets(); }
  QHash<QString, int> type_counts() const { return workspace_->type_counts(); }
  void refresh_detected_widget();
  void refresh_empty_state();
  // After a change of what is detected or of the scope: the file rows' counts, the detected
  // items and the review column's empty text follow it. With `rows_later`, the rows' counts
  // follow on a later turn of the event loop, after the chips are shown.
  void detection_changed(bool rows_later = false);
  // The "Don't Redact" list that applies to `path` in the scope in force.
  QStringList blocklist_of(const QString& path) const;
  void on_bg_progress(int done, int total) { status_bar_->on_bg_progress(done, total); }
  void on_bg_file_status(const QString& path, const QString& status);
  void on_bg_pii_count(const QString& path, int count);

  // Undo and redo.
  void undo();
  void redo();
  // Shows the file `command` changes when another one is on show: " in <its name>" for the
  // status line then, else empty.
  QString show_file_of(const workspace::Command& command);
  void update_undo_redo_buttons();

  // Help.
  void show_about();

  // Files.
  // "Add Files...": asks whether to pick files or a folder, then opens that picker.
  void browse_files();
  // The Open shortcut: the file picker at once.
  void open_files();
  void browse_folder();
  void add_files(const QStringList& paths);
  void remove_file(const QString& path);
  void clear_all();
  void on_file_selected(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  // Selects the row of `path` and shows its file, as a click would; a path without a row
  // does nothing.
  void navigate_to_file(const QString& path);
  void set_item_badge(QTreeWidgetItem* item, const QString& text, const QString& status);
  QTreeWidgetItem* item_for_path(const QString& path) const;
  // Enables Redact All exactly when a file is loaded.
  void update_redact_btn();

  // Redact All.
  void start_redaction() { redact_all_->start_redaction(); }
  void open_report() { redact_all_->open_report(); }
  // The configuration of a batch, read from the settings.
  redactor::RedactionConfig redaction_config() const;
  RedactionWorker* worker() const { return redact_all_->worker(); }
  bool redaction_active() const { return redact_all_->redaction_active(); }
  const BatchStats& batch_stats() const { return redact_all_->batch_stats(); }
  const QList<redactor::AuditResult>& audit_results() const { return redact_all_->audit_results(); }
  const QList<QPair<QString, QString>>& audit_errors() const { return redact_all_->audit_errors(); }

  // Review lists, replacement texts and the preview's selection.
  void on_lists_changed();
  void on_detected_item_excluded(const QString& text);
  void on_replacement_requested(const QString& text);
  void on_replacement_cleared(const QString& text);
  // Stores `replacement` for `text` (case-folded), or clears it when empty; saves the lists
  // and hands the mapping to every part that shows replacements.
  void set_replacement(const QString& text, const QString& replacement);
  void on_text_selected(int page_num, const QString& text);
  void on_copy(const QString& text);
  void copy_last_text();
  const QString& last_copy_text() const { return last_copy_text_; }
  std::optional<QString> list_membership_for_text(const QString& text);
  void remove_text_from_lists(const QString& text);
  void blocklist_match_from_preview(const QString& text);

  // Search.
  void on_search_changed(const QString& query) { search_->on_search_changed(query); }
  void on_search_enter(const QString& query) { search_->on_search_enter(query); }
  void scroll_to_list_text(const QString& text) { search_->scroll_to_list_text(text); }
  SearchState build_global_search(const QString& query) const { return search_->build_global_search(query); }
  const std::optional<SearchState>& search_state() const { return search_->search_state(); }
  bool search_running() const { return search_->search_running(); }

  // Profiles.
  void show_profiles_menu() { profiles_->show_profiles_menu(); }
  void save_lists_to_db() { profiles_->save_lists_to_db(); }
  QMenu* build_profiles_menu() { return profiles_->build_profiles_menu(); }
  void load_profile_by_name(const QString& name) { profiles_->load_profile_by_name(name); }
  const std::optional<QString>& active_snapshot() const { return profiles_->active_snapshot(); }
  bool snapshot_dirty() const { return profiles_->snapshot_dirty(); }

  // Drawn rectangles.
  void toggle_rect_mode();
  void on_rect_drawn(int page_num, double x0, double y0, double x1, double y1);
  void on_rect_moved(int page_num, int index, double x0, double y0, double x1, double y1);
  void on_rect_deleted(int page_num, int index);
  // While a batch runs: puts the page's boxes back as they are, says why, and returns true.
  bool refuse_rect_edit_during_batch();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_ui();
  // Connects the toolbar's buttons to what they do.
  void connect_toolbar();
  void build_menu_bar();
  // Connects the panels to the workspace's signals.
  void observe_workspace();
  // Loads the autosave slot's lists; a message for the status bar when they could not all be
  // read, else empty.
  QString load_saved_lists();
  void load_settings();
  // After the store changed `keys`: the scope, the workspace's enabled types and what shows
  // the detections follow them.
  void on_settings_changed(const QStringList& keys);
  std::optional<QString> preview_path() const;
  // Runs `body`; a failure is logged, shown in the status bar and goes no further.
  void guarded(const char* where, const std::function<void()>& body);
  // The status bar as the feature controllers use it.
  StatusLine status_line();
  // Hands the replacement texts to the detected chips, the list chips and the preview.
  void publish_replacements();

  // The user's work and the settings.
  workspace::Workspace* workspace_ = nullptr;
  settings::Store* settings_ = nullptr;

  // The window's parts.
  MainToolbar* toolbar_ = nullptr;
  QSplitter* splitter_ = nullptr;
  LeftSidebar* left_sidebar_ = nullptr;
  PreviewPanel* preview_panel_ = nullptr;
  RightToolPanel* right_tool_panel_ = nullptr;
  MainStatusBar* status_bar_ = nullptr;
  BackgroundDetectionCoordinator* bg_detect_ = nullptr;

  // The feature controllers and the review column's view of the detections.
  RedactAllController* redact_all_ = nullptr;
  SearchController* search_ = nullptr;
  ProfilesController* profiles_ = nullptr;
  std::unique_ptr<DetectionChips> chips_;

  // Whether the drawing mode is on; it belongs to the window, not to a file.
  bool rect_mode_ = false;
  // Recounts the file rows on a later turn (detection_changed); a zero-interval timer, so that
  // the timers due by then run first.
  QTimer rows_recount_;
  // The text a selection or a copy last gave, for the copy shortcut.
  QString last_copy_text_;
  // The "Also Redact" texts whose boxes the preview holds, as last handed over.
  QStringList last_known_manual_texts_;
};

}  // namespace gui
