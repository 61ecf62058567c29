/*
 * Assembles the main window and routes events between its parts. User actions change the shared
 * workspace or the settings store, and the signals of those two then bring the lists, chips,
 * buttons and background scan up to date. Slots mostly run through guarded, which turns an
 * exception into a log line and a status message. Construction has a fixed order: workspace and
 * store first, then the widgets that refer to them, then the saved lists and the settings.
 * Teardown ends the background scan before the preview it depends on.
 */
#include "gui/window/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QShortcut>
#include <QSplitter>
#include <QTreeWidgetItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "gui/about/about_dialog.h"
#include "gui/detection/background_detection.h"
#include "gui/style/constants.h"
#include "gui/review/detected_items.h"
#include "gui/review/detection_chips.h"
#include "gui/files/left_sidebar.h"
#include "gui/profiles/list_store.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/review/redaction_lists.h"
#include "gui/review/right_tool_panel.h"
#include "gui/preview/search_bar.h"
#include "gui/settings/settings_dialog.h"
#include "gui/widgets/shortcut_hint.h"
#include "redactor/config.h"
#include "redactor/redaction_targets.h"
#include "settings/settings_file.h"
#include "textutil/logging.h"
#include "textutil/text.h"

Q_LOGGING_CATEGORY(lcMainWindow, "gui.main_window")

namespace gui {
namespace {

// The final component of a path: the file's name with its extension.
QString file_name_of(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

// Built anew on each call, so refresh_styles can apply it again after a theme change.
QString window_style() { return QStringLiteral("QMainWindow { background: ") + c("surface_primary") + QStringLiteral("; }"); }

// The rule names the object centralRoot, so it colours the central widget alone and does not reach
// the widgets inside it.
QString central_style() {
  return QStringLiteral("QWidget#centralRoot { background: ") + c("surface_primary") + QStringLiteral("; }");
}

// ---------------------------------------------------------------------------------------------
// Construction

MainWindow::MainWindow() {
  setWindowTitle(QStringLiteral("Sorvanix"));
  setMinimumSize(900, 600);
  // Takes four fifths of the free area, capped at 1400 by 900. With 1920 by 1040 free, the width
  // 1536 is cut to 1400 and the height becomes 832. If this window has no screen yet the primary
  // one is used, and with no screen at all the sizing is skipped.
  if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    resize(std::min(1400, static_cast<int>(available.width() * 0.8)),
           std::min(900, static_cast<int>(available.height() * 0.8)));
    // On a screen where four fifths of it would leave a compact toolbar and a page shown
    // small, the window opens on all of the screen's free area (un-maximised, the size
    // above); a screen smaller than the window's minimum keeps the minimum.
    if (width() < TOOLBAR_COMPACT_THRESHOLD && available.width() >= minimumWidth() &&
        available.height() >= minimumHeight()) {
      setWindowState(windowState() | Qt::WindowMaximized);
    }
  }
  // Both must exist before build_ui, which passes them to the controllers and connects to their
  // signals. As children of the window they are deleted by the base class, after the destructor's
  // body has run.
  workspace_ = new workspace::Workspace(this);
  settings_ = new settings::Store(this);
  // A single shot with interval 0 fires once control is back in the event loop. Several starts
  // within one event therefore end in one refresh of the row counts.
  rows_recount_.setSingleShot(true);
  rows_recount_.setInterval(0);
  connect(&rows_recount_, &QTimer::timeout, this, [this] {
    guarded("rows_recount", [this] {
      if (bg_detect_ != nullptr) bg_detect_->refresh();
    });
  });
  build_ui();
  // The switches save the settings without waiting for the disk; a save that fails later is
  // told here.
  connect(settings::settings_save_failures(), &settings::SettingsSaveFailures::failed, this,
          [this](const QString& message) { show_status(message); });
  const QString start_message = load_saved_lists();
  build_menu_bar();
  guarded("load_settings", [this] { load_settings(); });
  refresh_empty_state();
  // Shown last because load_settings may have put a warning of its own in the status bar, which
  // would otherwise replace the message about the lists.
  if (!start_message.isEmpty()) show_status(start_message);
}

MainWindow::~MainWindow() {
  // The switches' last saves reach the file before the window is gone.
  settings::flush_settings_saves();
  // The background scan refers to the preview's provider: it goes first.
  delete bg_detect_;
  // detection_changed and the rows_recount_ timer both test this pointer, so a late call finds no
  // scan instead of a deleted one.
  bg_detect_ = nullptr;
  // The workspace and the settings store still exist here, so the preview can finish its work
  // against them.
  if (preview_panel_ != nullptr) preview_panel_->shutdown();
}

void MainWindow::connect_toolbar() {
  // Binds a button's click to an action run under guarded. The button's text, as it reads now,
  // names the action in the log. The closure holds those bytes itself, so the pointer from
  // constData stays valid for the whole call.
  const auto on_click = [this](QToolButton* button, std::function<void()> action) {
    connect(button, &QToolButton::clicked, this,
            [this, where = button->text().toUtf8(), action = std::move(action)] { guarded(where.constData(), action); });
  };
  on_click(toolbar_->add_files_btn(), [this] { browse_files(); });
  on_click(toolbar_->add_folder_btn(), [this] { browse_folder(); });
  on_click(toolbar_->rect_tool_btn(), [this] { toggle_rect_mode(); });
  on_click(toolbar_->undo_btn(), [this] { undo(); });
  on_click(toolbar_->redo_btn(), [this] { redo(); });
  on_click(toolbar_->profiles_btn(), [this] { show_profiles_menu(); });
  on_click(toolbar_->save_profile_btn(), [this] { save_lists_to_db(); });
  on_click(toolbar_->redact_btn(), [this] { start_redaction(); });
  on_click(toolbar_->view_report_btn(), [this] { open_report(); });
  on_click(toolbar_->settings_btn(), [this] { open_settings(); });
}

// Creates the widgets and controllers in the order in which they need each other: the search
// controller after the preview, the chips after the right panel, the background scan after the
// preview's provider. The closures read the window's members when they run, not when they are
// connected, so they may name widgets that are made further down.
void MainWindow::build_ui() {
  setStyleSheet(window_style());

  auto* central = new QWidget;
  central->setObjectName(QStringLiteral("centralRoot"));
  central->setStyleSheet(central_style());
  setCentralWidget(central);
  auto* layout = new QVBoxLayout(central);
  layout->setSpacing(SP_0);
  layout->setContentsMargins(SP_0, SP_0, SP_0, SP_0);

  toolbar_ = new MainToolbar;
  connect_toolbar();
  addToolBar(toolbar_);

  splitter_ = new QSplitter(Qt::Horizontal);
  splitter_->setContentsMargins(SP_0, SP_0, SP_0, SP_0);
  layout->addWidget(splitter_);

  left_sidebar_ = new LeftSidebar;
  // The inner closure may capture the arguments by reference because guarded runs it before it
  // returns. The outer one is kept by the connection, so it captures this alone.
  connect(left_sidebar_, &LeftSidebar::file_selected, this, [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    guarded("file_selected", [&] { on_file_selected(current, previous); });
  });
  connect(left_sidebar_, &LeftSidebar::file_remove_requested, this,
          [this](const QString& path) { guarded("remove_file", [&] { remove_file(path); }); });
  connect(left_sidebar_, &LeftSidebar::files_dropped, this,
          [this](const QStringList& paths) { guarded("add_files", [&] { add_files(paths); }); });
  splitter_->addWidget(left_sidebar_);

  PageCallbacks page_callbacks;
  page_callbacks.on_selection = [this](int page, const QString& text) {
    guarded("text_selected", [&] { on_text_selected(page, text); });
  };
  page_callbacks.on_rect_drawn = [this](int page, double x0, double y0, double x1, double y1) {
    guarded("rect_drawn", [&] { on_rect_drawn(page, x0, y0, x1, y1); });
  };
  page_callbacks.on_rect_moved = [this](int page, int index, double x0, double y0, double x1, double y1) {
    guarded("rect_moved", [&] { on_rect_moved(page, index, x0, y0, x1, y1); });
  };
  page_callbacks.on_rect_deleted = [this](int page, int index) {
    guarded("rect_deleted", [&] { on_rect_deleted(page, index); });
  };
  page_callbacks.on_copy = [this](const QString& text) { guarded("copy", [&] { on_copy(text); }); };
  page_callbacks.on_notice = [this](const QString& message) { show_status(message, 3000); };
  page_callbacks.list_membership = [this](const QString& text) {
    // If the lookup throws, guarded reports it and `out` is still empty, so the page gets an
    // answer without a value rather than an exception.
    std::optional<QString> out;
    guarded("list_membership", [&] { out = list_membership_for_text(text); });
    return out;
  };
  page_callbacks.on_remove_from_list = [this](const QString& text) {
    guarded("remove_from_list", [&] { remove_text_from_lists(text); });
  };
  page_callbacks.on_add_to_blocklist = [this](const QString& text) {
    guarded("add_to_blocklist", [&] { blocklist_match_from_preview(text); });
  };
  preview_panel_ = new PreviewPanel(page_callbacks);
  connect(preview_panel_, &PreviewPanel::ocr_status, this,
          [this](const QString& message) { guarded("ocr_status", [&] { on_ocr_status(message); }); });
  connect(preview_panel_, &PreviewPanel::ocr_active, this,
          [this](bool active) { guarded("ocr_active", [&] { on_ocr_active(active); }); });
  connect(preview_panel_, &PreviewPanel::files_dropped, this,
          [this](const QStringList& paths) { guarded("add_files", [&] { add_files(paths); }); });
  splitter_->addWidget(preview_panel_);

  // The status bar does not exist yet. status_line hands over functions that look it up when
  // called, so the controller can be built first.
  search_ = new SearchController(*workspace_, *search_bar(), *preview_panel_, status_line(),
                                 [this](const QString& path) { navigate_to_file(path); }, this);
  connect(search_bar(), &SearchBar::text_changed, this,
          [this](const QString& query) { guarded("search", [&] { on_search_changed(query); }); });
  connect(search_bar(), &SearchBar::enter_pressed, this,
          [this](const QString& query) { guarded("search", [&] { on_search_enter(query); }); });

  RedactionListCallbacks list_callbacks;
  list_callbacks.on_lists_changed = [this] { guarded("lists_changed", [this] { on_lists_changed(); }); };
  list_callbacks.status_message = [this](const QString& message) { show_status(message); };
  list_callbacks.on_replacement_requested = [this](const QString& text) {
    guarded("replacement_requested", [&] { on_replacement_requested(text); });
  };
  list_callbacks.on_replacement_cleared = [this](const QString& text) {
    guarded("replacement_cleared", [&] { on_replacement_cleared(text); });
  };
  list_callbacks.on_item_activated = [this](const QString& text) {
    guarded("item_activated", [&] { scroll_to_list_text(text); });
  };
  right_tool_panel_ = new RightToolPanel(list_callbacks);
  // The list manager belongs to the right panel, so it can be attached to the workspace only once
  // that panel has been made.
  lists()->attach(*workspace_);
  chips_ = std::make_unique<DetectionChips>(*workspace_, *detected_items(), *right_tool_panel_);
  // Qt calls directly connected slots in the order of connection. Connecting here, ahead of the
  // preview's set_workspace and set_settings_store, is what lets the window react before the
  // preview does.
  observe_workspace();
  connect(settings_, &settings::Store::changed, this,
          [this](const QStringList& keys) { guarded("settings_changed", [&] { on_settings_changed(keys); }); });
  // After the window's own receivers: the preview's reactions read the settings they set.
  preview_panel_->set_workspace(workspace_);
  preview_panel_->set_settings_store(settings_);

  // The preview adds what it found to the workspace itself; the window shows why nothing is.
  connect(preview_panel_, &PreviewPanel::matches_updated, this, [this] {
    guarded("matches_updated", [this] {
      refresh_empty_state();  // a redacted output on show, or the file's own pages again
    });
  });
  DetectedItemsWidget* chips = detected_items();
  connect(chips, &DetectedItemsWidget::item_excluded, this,
          [this](const QString& text) { guarded("item_excluded", [&] { on_detected_item_excluded(text); }); });
  connect(chips, &DetectedItemsWidget::item_activated, this,
          [this](const QString& text) { guarded("item_activated", [&] { scroll_to_list_text(text); }); });
  connect(chips, &DetectedItemsWidget::replacement_requested, this,
          [this](const QString& text) { guarded("replacement_requested", [&] { on_replacement_requested(text); }); });
  connect(chips, &DetectedItemsWidget::replacement_cleared, this,
          [this](const QString& text) { guarded("replacement_cleared", [&] { on_replacement_cleared(text); }); });
  connect(right_tool_panel_, &RightToolPanel::category_toggled, this,
          [this] { guarded("category_toggled", [this] { on_category_toggled(); }); });
  connect(right_tool_panel_, &RightToolPanel::processor_toggled, this,
          [this] { guarded("processor_toggled", [this] { on_processor_toggled(); }); });
  connect(left_sidebar_, &LeftSidebar::clear_all_requested, this,
          [this] { guarded("clear_all", [this] { clear_all(); }); });

  splitter_->addWidget(right_tool_panel_);
  splitter_->setSizes({LEFT_SIDEBAR_WIDTH, PREVIEW_PANEL_WIDTH, RIGHT_TOOL_PANEL_WIDTH});
  // Extra width goes to the preview, the one part with a stretch factor above zero; the side
  // panels keep their width when the window grows. They also cannot be collapsed by dragging,
  // while the preview is left at the splitter's default.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setStretchFactor(2, 0);
  splitter_->setCollapsible(0, false);
  splitter_->setCollapsible(2, false);

  // From here on guarded can show its failures; before this, status_bar_ is null and they go to
  // the log alone.
  status_bar_ = new MainStatusBar;
  setStatusBar(status_bar_);

  RedactAllHooks batch_hooks;
  batch_hooks.config = [this] { return redaction_config(); };
  // The suffix the export question offers, from the settings.
  batch_hooks.default_suffix = [this] { return *settings().output_suffix; };
  batch_hooks.sync_preview_context = [this] { sync_preview_context(); };
  batch_hooks.leave_rect_mode = [this] {
    // Outside rectangle mode there is nothing to leave, and a toggle would switch the mode on.
    if (!rect_mode_) return;
    // setChecked does not emit clicked, so the toolbar's handler does not run and the mode has to
    // be toggled by the next call.
    rect_tool_btn()->setChecked(false);
    toggle_rect_mode();
  };
  batch_hooks.busy_changed = [this] { refresh_ocr_indicator(); };
  batch_hooks.step_progress = [this](int done, int total) { status_bar_->set_batch_step(done, total); };
  batch_hooks.navigate_to_file = [this](const QString& path) { navigate_to_file(path); };
  profiles_ = new ProfilesController(*workspace_, *lists(), profiles_btn(), status_line(),
                                     [this] {
                                       // The redaction targets are synced first, so the detection
                                       // that follows works with the current ones.
                                       sync_preview_context();
                                       preview_panel_->refresh_detection();
                                     },
                                     this);
  redact_all_ = new RedactAllController(
      *workspace_, {redact_btn(), settings_btn(), rect_tool_btn(), view_report_action()}, *left_sidebar_,
      *preview_panel_, status_line(), std::move(batch_hooks), this);

  // Uses the preview's detection provider, hence the order in the destructor. Settings and
  // blocklist are passed as functions, so the scan can ask for the values in force at that moment,
  // and for the blocklist of a given file. Until this object exists detection_changed returns at
  // once, which keeps signals during construction from reaching a half-built window.
  bg_detect_ = new BackgroundDetectionCoordinator(
      preview_panel_->detection_provider(), [this] { return settings(); },
      [this](const QString& path) { return blocklist_of(path); }, this);
  bg_detect_->set_detection_sink(workspace_);
  connect(bg_detect_, &BackgroundDetectionCoordinator::progress_changed, this,
          [this](int done, int total) { guarded("bg_progress", [&] { on_bg_progress(done, total); }); });
  connect(bg_detect_, &BackgroundDetectionCoordinator::file_status_changed, this,
          [this](const QString& path, const QString& status) {
            guarded("bg_file_status", [&] { on_bg_file_status(path, status); });
          });
  connect(bg_detect_, &BackgroundDetectionCoordinator::pii_count_changed, this,
          [this](const QString& path, int count) { guarded("bg_pii_count", [&] { on_bg_pii_count(path, count); }); });

  // Each shortcut is shown in the tool tip of the control that does the same.
  const auto shortcut = [this](const QKeySequence& key, const char* name, std::function<void()> action,
                               QWidget* shown_on = nullptr, const QString& tip = {}) {
    // The window owns the shortcut. `name` is kept as a bare pointer, so callers must pass a
    // string literal or something else that lives as long as the window.
    auto* sc = new QShortcut(key, this);
    sc->setContext(Qt::WindowShortcut);
    connect(sc, &QShortcut::activated, this, [this, name, action = std::move(action)] { guarded(name, action); });
    if (shown_on != nullptr) show_shortcut_in_tooltip(shown_on, key, tip);
  };
  shortcut(QKeySequence::Open, "open_files", [this] { open_files(); }, toolbar_->add_files_btn());
  shortcut(QKeySequence(QStringLiteral("Ctrl+R")), "start_redaction", [this] { start_redaction(); }, redact_btn());
  shortcut(QKeySequence(Qt::Key_Left), "prev_page", [this] { preview_panel_->prev_page(); },
           preview_panel_->prev_button(), QStringLiteral("Previous page"));
  shortcut(QKeySequence(Qt::Key_Right), "next_page", [this] { preview_panel_->next_page(); },
           preview_panel_->next_button(), QStringLiteral("Next page"));
  shortcut(QKeySequence(QStringLiteral("Ctrl+=")), "zoom_in", [this] { preview_panel_->zoom_in(); },
           preview_panel_->zoom_in_button(), QStringLiteral("Zoom in"));
  shortcut(QKeySequence(QStringLiteral("Ctrl+-")), "zoom_out", [this] { preview_panel_->zoom_out(); },
           preview_panel_->zoom_out_button(), QStringLiteral("Zoom out"));
  shortcut(QKeySequence::Find, "find", [this] { search_bar()->input()->setFocus(); }, search_bar()->input(),
           QStringLiteral("Search all files"));
  shortcut(QKeySequence::Undo, "undo", [this] { undo(); }, undo_btn());
  shortcut(QKeySequence::Redo, "redo", [this] { redo(); }, redo_btn());
  shortcut(QKeySequence::Copy, "copy", [this] { copy_last_text(); });
}

// The autosave slot's lists go into the list manager without counting as a list change. A
// damaged file is set aside and a locked one left alone: either way the window starts with
// empty lists and says why in the status bar. Entries too large to read are set aside with
// a word there too, and the others load.
QString MainWindow::load_saved_lists() {
  QString message;
  // Stays empty if load_lists throws, so the code after the handlers loads empty lists and needs
  // no branch for a failure.
  ListSnapshot saved;
  try {
    QStringList set_aside;
    saved = load_lists(&set_aside);
    if (!set_aside.isEmpty()) message = set_aside_message(set_aside);
  } catch (const ListStoreError& e) {
    const QString reason = QString::fromUtf8(e.what());
    qCWarning(lcMainWindow).noquote() << "Saved lists could not be read:" << reason;
    message = QStringLiteral("Saved lists could not be read: ") + reason + QStringLiteral(".");
    // The general message set above stands unless a damaged file is really moved aside. If
    // set_aside_damaged_list_store returns nothing or throws, the person still reads why the lists
    // could not be read, and the second failure goes to the log alone.
    if (e.is_damaged()) {
      try {
        if (const std::optional<QString> kept = set_aside_damaged_list_store()) {
          qCWarning(lcMainWindow).noquote() << "The damaged list file was kept as" << *kept;
          message = QStringLiteral("Saved lists could not be read; the damaged file was kept as ") +
                           file_name_of(*kept) + QStringLiteral(".");
        }
      } catch (const std::exception& aside) {
        qCWarning(lcMainWindow).noquote() << "The damaged list file could not be set aside:" << aside.what();
      }
    }
  }
  lists()->load_lists(saved.also_redact, saved.dont_redact);
  workspace_->set_replacements(saved.replacements);
  // Taken after the lists are in place, so the remembered texts start out equal to what was
  // loaded.
  last_known_manual_texts_ = *lists()->manual_texts();
  return message;
}

// Connects the workspace's signals to the widgets that show its state. Code that changes the
// workspace therefore need not refresh them: on_category_toggled, for one, hands over the new
// types and leaves the rest to the receiver here.
void MainWindow::observe_workspace() {
  connect(workspace_, &workspace::Workspace::files_changed, this, [this] {
    update_redact_btn();
    refresh_empty_state();
  });
  connect(workspace_, &workspace::Workspace::lists_replaced, this, [this] {
    lists()->rebuild_ui(*workspace_->manual_texts(), *workspace_->blocklist());
    detection_changed();
  });
  connect(workspace_, &workspace::Workspace::lists_restored, this,
          [this](const QStringList& previous_manual, const std::optional<QString>& document) {
            const QStringList manual = *workspace_->manual_texts();
            // Overlays are dropped for texts that were in the old list and are not in the restored
            // one. Going from A and B back to A drops those of B; a text that the restore adds
            // needs nothing here.
            for (const QString& text : previous_manual) {
              if (!manual.contains(text)) preview_panel_->drop_manual_overlays_for_text(text);
            }
            lists()->rebuild_ui(manual, *workspace_->blocklist());
            last_known_manual_texts_ = *workspace_->manual_texts();
            preview_panel_->clear_selection();
            // A restore without a document concerns the shared lists, which are written to the
            // store that load_saved_lists reads at the next start. The lists of a single document
            // are not written there.
            if (!document) {
              save_lists(*workspace_->manual_texts(), *workspace_->blocklist(), workspace_->replacements());
            }
            detection_changed();
          });
  connect(workspace_, &workspace::Workspace::scope_changed, this, [this] {
    last_known_manual_texts_ = *workspace_->manual_texts();
    detection_changed();
  });
  connect(workspace_, &workspace::Workspace::replacements_changed, this, [this] { publish_replacements(); });
  // The chips are told where the new detections begin and which texts were renamed, so this path
  // can add to what is shown. A reset goes through a full refresh instead.
  connect(workspace_, &workspace::Workspace::detections_added, this,
          [this](qsizetype first_new, const QSet<QString>& renamed) {
            chips_->show_new(first_new, renamed);
            last_known_manual_texts_ = *workspace_->manual_texts();
          });
  connect(workspace_, &workspace::Workspace::detections_reset, this, [this] { refresh_detected_widget(); });
  connect(workspace_, &workspace::Workspace::enabled_types_changed, this, [this](const QStringList& types) {
    const QSet<QString> enabled(types.begin(), types.end());
    // Set by code with signals unblocked: the rows follow, and no category change is reported.
    for (const auto& [key, check] : type_check_list()) check->setChecked(enabled.contains(key));
    // The detected items, the per-type counts and the rows' counts follow the types as well,
    // the rows once the chips are shown.
    detection_changed(/*rows_later=*/true);
    // Works on a copy, changes one field and hands it to the store. If the store then reports the
    // change, on_settings_changed finds that the workspace already has these types and does not
    // set them again, so the two do not call each other in a circle.
    settings::Settings next = settings();
    next.enabled_types = types;
    settings_->apply_in_background(next);
    last_known_manual_texts_ = *workspace_->manual_texts();
  });
  connect(workspace_, &workspace::Workspace::rects_changed, this, [this] { update_redact_btn(); });
  connect(workspace_, &workspace::Workspace::history_changed, this, [this] { update_undo_redo_buttons(); });
}

void MainWindow::build_menu_bar() {
  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  QAction* about = help->addAction(QStringLiteral("About Sorvanix"));
  connect(about, &QAction::triggered, this, [this] { guarded("about", [this] { show_about(); }); });
}

void MainWindow::show_about() {
  AboutDialog dialog(this);
  dialog.exec();
}

// Runs `body` at once and lets no exception out, since one must not travel through Qt's event
// loop. The caller carries on normally after a failure, so a result the body was to set keeps its
// earlier value. `where` goes to the log only; the status bar shows the reason.
void MainWindow::guarded(const char* where, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    const QString reason = textutil::describe_exception(std::current_exception(), QStringLiteral("unknown error"));
    qCWarning(lcMainWindow).noquote() << where << "failed:" << reason;
    if (status_bar_ != nullptr) show_status(reason);
  }
}

// Gives the controllers the status bar as four functions instead of a pointer to the window. The
// functions refer to this window, so whoever holds them must not outlive it; the controllers built
// here are its children.
StatusLine MainWindow::status_line() {
  return StatusLine{
      .show = [this](const QString& message, int timeout) { show_status(message, timeout); },
      .clear = [this] { clear_status(); },
      .text = [this] { return msg_label()->text(); },
      .guarded = [this](const char* where, const std::function<void()>& body) { guarded(where, body); },
  };
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Runs on each resize, and set_compact returns at once unless the threshold was crossed. Qt
  // holds back the resize event of a hidden window until it is shown, so the constructor's own
  // resize does not arrive here before toolbar_ exists.
  toolbar_->set_compact(width() < TOOLBAR_COMPACT_THRESHOLD);
}

// A style sheet is plain text fixed at the moment it is set, so after a theme change the window
// and each of its parts must have theirs built and set again.
void MainWindow::refresh_styles() {
  setStyleSheet(window_style());
  centralWidget()->setStyleSheet(central_style());
  status_bar_->refresh_styles();
  toolbar_->refresh_styles();
  left_sidebar_->refresh_styles();
  right_tool_panel_->refresh_styles();
  chips_->forget_file_names();
  preview_panel_->refresh_styles();
  update();
}

// This and the accessors after it reach through the side panels, which hold the widgets, so they
// can be used only once build_ui has made those panels.
FileTreeWidget* MainWindow::file_list() const { return left_sidebar_->file_tree(); }
const QList<std::pair<QString, QCheckBox*>>& MainWindow::type_check_list() const {
  return right_tool_panel_->type_checks();
}
DetectedItemsWidget* MainWindow::detected_items() const { return right_tool_panel_->detected_items(); }
RedactionListManager* MainWindow::lists() const { return right_tool_panel_->list_manager(); }

// ---------------------------------------------------------------------------------------------
// Status bar

void MainWindow::on_ocr_status(const QString& message) {
  status_bar_->on_ocr_status(message);
  // Comes after the message is set, because a status on show is one of the things that keep the
  // indicator running.
  refresh_ocr_indicator();
}

void MainWindow::on_ocr_active(bool active) {
  // The flag is stored first, since the indicator's refresh reads it.
  status_bar_->set_ocr_active(active);
  refresh_ocr_indicator();
}

// ---------------------------------------------------------------------------------------------
// Settings, categories and the preview context

void MainWindow::load_settings() {
  // The load logs its own warnings. The last one of this or an earlier load says why the
  // defaults are in force (the program's first load, before the window, may have set an
  // unreadable file aside). The Aggressive Detection switch is set as loaded: its detectors
  // follow it.
  settings_->load(nullptr, [](settings::Settings& loaded) {
    settings::set_aggressive_detection(loaded, loaded.aggressive_detection);
  });
  if (const QStringList warnings = settings::take_settings_load_warnings(); !warnings.isEmpty()) {
    show_status(warnings.last());
  }

  const QStringList& enabled = settings().enabled_types;
  for (const auto& [key, check] : type_check_list()) check->setChecked(enabled.contains(key));
  {
    // While blocked, the workspace does not report the loaded types as a change. Otherwise the
    // receiver in observe_workspace would recount the detections and write the settings just read
    // back to the store. It is also why the check boxes are set by hand above. The block ends with
    // this scope, so later changes are reported again.
    const QSignalBlocker quiet(workspace_);
    workspace_->set_enabled_types(settings().enabled_types);
    workspace_->init_per_document_scope(*settings().redaction_scope == settings::PER_DOCUMENT_SCOPE);
  }

  const bool aggressive = settings().aggressive_detection;
  // A true value changes the box's state, and the panel reports it as a switch.
  right_tool_panel_->aggressive_toggle()->setChecked(aggressive);
  // The workspace was silent above, so the preview's targets are brought up to date directly. The
  // constructor calls refresh_empty_state after this load for the same reason.
  sync_preview_context();
}

redactor::RedactionConfig MainWindow::redaction_config() const { return settings::redaction_config(settings()); }

void MainWindow::open_settings() {
  // The dialog works on the store itself, and changes applied there arrive through
  // on_settings_changed, so nothing is read back when it closes.
  SettingsDialog dialog(this, {}, settings_);
  dialog.exec();
}

void MainWindow::on_settings_changed(const QStringList& keys) {
  // Looks a setting up by its member instead of by a string, so the key's spelling stays in one
  // place.
  const auto has = [&](auto member) { return keys.contains(QLatin1String(settings::key_name(member))); };
  if (has(&settings::Settings::redaction_scope)) on_scope_changed(QString(), settings().redaction_scope);
  // The enabled types are the workspace's: it tells their change itself, and the switches and
  // the detections follow it there.
  if (has(&settings::Settings::enabled_types) && workspace_->enabled_types() != *settings().enabled_types) {
    // Reached only when the types differ from the workspace's own, which is the case when the
    // change came from elsewhere, such as the settings dialog. A change that began in the
    // workspace stops here.
    workspace_->set_enabled_types(settings().enabled_types);
  }
  // True when something other than the enabled types changed. With the types alone, 1 > 1 is false
  // and the workspace's own signal has done the work. With types and scope, 2 > 1 holds; with
  // scope alone, 1 > 0 holds; with no keys, 0 > 0 does not.
  if (keys.size() > (has(&settings::Settings::enabled_types) ? 1 : 0)) {
    sync_preview_context();
    detection_changed();  // the age of a date of birth, for one
  }
}

void MainWindow::on_category_toggled() {
  // A copy taken before the change: set_enabled_types leads to the settings being replaced, and
  // the undo command needs the types as they were.
  const QStringList old_types = settings().enabled_types;
  QStringList new_types;
  for (const auto& [key, check] : type_check_list()) {
    if (check->isChecked()) new_types.append(key);
  }
  workspace_->set_enabled_types(new_types);
  // A toggle that leaves the list as it was adds no step to the undo history. The command keeps
  // both lists, so it can go either way.
  if (old_types != new_types) {
    workspace_->push(
        std::make_unique<workspace::CategoryToggleCmd>(QStringLiteral("Toggle category"), old_types, new_types));
  }
}

void MainWindow::on_processor_toggled() {
  settings::Settings next = settings();
  // Uses the same setter as load_settings, so the detectors that belong to the switch change with
  // it. Unlike a category, this switch puts nothing on the undo stack.
  settings::set_aggressive_detection(next, right_tool_panel_->aggressive_toggle()->isChecked());
  settings_->apply_in_background(next);
}

// Refreshes the preview's redaction targets and the window's remembered manual texts together, so
// that both describe the same state of the lists.
void MainWindow::sync_preview_context() {
  preview_panel_->sync_redaction_targets();
  last_known_manual_texts_ = *workspace_->manual_texts();
}

const QStringList& MainWindow::preview_manual_texts() const { return preview_panel_->redaction_targets(); }

// ---------------------------------------------------------------------------------------------
// Redaction scope

void MainWindow::on_scope_changed(const QString& /*old_scope*/, const QString& new_scope) {
  // A scope other than the per-document one counts as shared. The path of the file on show goes
  // along so the workspace knows which document the change starts from; it is empty when there is
  // none.
  workspace_->set_per_document_scope(new_scope == settings::PER_DOCUMENT_SCOPE, preview_path());
}

std::optional<QString> MainWindow::preview_path() const {
  // Before the preview is built the answer is the same as when no file is open, so callers need no
  // test of their own.
  if (preview_panel_ == nullptr) return std::nullopt;
  return preview_panel_->preview_path();
}

// ---------------------------------------------------------------------------------------------
// Detections across files

void MainWindow::accumulate_global_detections(const ocr_helper::DetectedMatches& matches,
                                              const std::optional<QString>& source_path) {
  // A source given by the caller wins; without one the matches are credited to the file on show.
  workspace_->accumulate_detections(matches, source_path ? source_path : preview_path());
}

void MainWindow::refresh_detected_widget() { chips_->refresh(); }

// Picks the one reason why the detections area is empty, the broadest first: no file, then no
// category enabled, then a redacted output on show, and only then nothing found. With a file
// loaded, all categories off and a redacted output on show, the reason is the categories.
void MainWindow::refresh_empty_state() {
  const bool loaded = !workspace_->file_paths().isEmpty();
  using Empty = DetectedItemsWidget::EmptyReason;
  Empty reason = Empty::NoFile;
  if (loaded) {
    if (workspace_->enabled_types().isEmpty()) {
      reason = Empty::CategoriesOff;
    } else if (preview_panel_->viewing_redacted()) {
      reason = Empty::PageRedacted;
    } else {
      reason = Empty::NothingFound;
    }
  }
  detected_items()->set_empty_reason(reason);
  right_tool_panel_->set_files_loaded(loaded);
}

// Brings what depends on the detections up to date: the chips, the reason shown when there are
// none, and the scan's row counts. With `rows_later` the counts wait for the event loop, so
// switching several categories in a row does not recount for each one.
void MainWindow::detection_changed(bool rows_later) {
  if (chips_ == nullptr || bg_detect_ == nullptr) return;  // still being built
  refresh_detected_widget();
  refresh_empty_state();
  if (rows_later) {
    rows_recount_.start();
  } else {
    // The refresh on the next line covers a recount that is still waiting, so that one is
    // cancelled.
    rows_recount_.stop();
    bg_detect_->refresh();
  }
}

// In per-document scope the active document's lists are the workspace's current ones, so
// per_doc_lists is read only for other files. A path without an entry there yields an empty
// blocklist. In shared scope each file gets the same list.
QStringList MainWindow::blocklist_of(const QString& path) const {
  if (is_per_document_scope() && workspace_->per_doc_active_path() != path) {
    return workspace_->per_doc_lists().value(path).second;
  }
  return *workspace_->blocklist();
}

void MainWindow::on_bg_file_status(const QString& path, const QString& status) {
  if (status == QLatin1String("pending")) {
    // The page count may be known before the scan starts, so the row shows it early; the number of
    // findings is left out, as there is none yet.
    if (const std::optional<int> pages = bg_detect_->page_count_for(path)) {
      left_sidebar_->update_file_stats(path, std::nullopt, *pages);
    }
  }
  // A result for a path without a row in the sidebar is dropped by the test below.
  QTreeWidgetItem* item = left_sidebar_->item_for_path(path);
  // A row that a Redact All batch has marked keeps the batch's badge.
  if (item == nullptr || workspace_->output_paths().contains(path) || redact_all_->marked_row(path)) return;
  if (status == QLatin1String("scanning")) {
    left_sidebar_->set_item_badge(item, QStringLiteral("Scanning"), QStringLiteral("processing"));
  } else if (status == QLatin1String("done")) {
    // Asks the scan for the count instead of waiting for pii_count_changed, so the badge does not
    // depend on which signal comes first.
    if (bg_detect_->pii_count_for(path) > 0) {
      left_sidebar_->set_item_badge(item, QStringLiteral("PII detected"), QStringLiteral("detected"));
    } else {
      left_sidebar_->set_item_badge(item, QStringLiteral("No PII found"), QStringLiteral("done"));
    }
  } else if (status == QLatin1String("error")) {
    // The reason may be empty; the badge then reads just "Error", without a colon and nothing
    // after it.
    const QString reason = bg_detect_->error_for(path);
    left_sidebar_->set_item_badge(item, reason.isEmpty() ? QStringLiteral("Error") : QStringLiteral("Error: ") + reason,
                                  QStringLiteral("error"));
  }
}

void MainWindow::on_bg_pii_count(const QString& path, int count) { left_sidebar_->update_file_stats(path, count); }

// ---------------------------------------------------------------------------------------------
// Undo and redo

QString MainWindow::show_file_of(const workspace::Command& command) {
  // Brings the file a command belongs to into view and returns the words for the status message.
  // For a command on b.pdf while a.pdf is on show, it opens b.pdf and returns " in b.pdf". The
  // result is empty, and the preview stays put, when the command has no file, the file is no
  // longer loaded, or it is already on show.
  const std::optional<QString> file = command.file();
  if (!file || !workspace_->file_paths().contains(*file) || preview_path() == file) return {};
  // The change is made where the person can see it, never to a file out of sight.
  navigate_to_file(*file);
  return QStringLiteral(" in ") + file_name_of(*file);
}

void MainWindow::undo() {
  // Looks at the next command without taking it. One that changes rectangles is refused while a
  // batch runs, before the preview has moved or the history has changed.
  const workspace::Command* next = workspace_->undo_stack().next_undo();
  if (next && next->changes_rectangles() && refuse_rect_edit_during_batch()) return;
  // Must come before the undo itself: `next` points into the history and is not used once the
  // command has been taken back. With an empty history, `next` is null and workspace_->undo()
  // returns nothing, so no message appears.
  const QString where = next != nullptr ? show_file_of(*next) : QString();
  if (const auto command = workspace_->undo()) show_status(QStringLiteral("Undo: ") + command->description() + where);
}

void MainWindow::redo() {
  // Follows the same steps as undo, with the same refusal during a batch, on the commands that
  // were taken back.
  const workspace::Command* next = workspace_->undo_stack().next_redo();
  if (next && next->changes_rectangles() && refuse_rect_edit_during_batch()) return;
  const QString where = next != nullptr ? show_file_of(*next) : QString();
  if (const auto command = workspace_->redo()) show_status(QStringLiteral("Redo: ") + command->description() + where);
}

void MainWindow::update_undo_redo_buttons() {
  const workspace::UndoRedoStack& history = workspace_->undo_stack();
  const bool can_undo = history.can_undo();
  const bool can_redo = history.can_redo();
  undo_btn()->setEnabled(can_undo);
  redo_btn()->setEnabled(can_redo);
  // The description is asked for only when there is a command to describe; an empty history gets a
  // fixed text instead.
  undo_btn()->setToolTip(can_undo ? QStringLiteral("Undo: ") + history.undo_description()
                                 : QStringLiteral("Nothing to undo"));
  redo_btn()->setToolTip(can_redo ? QStringLiteral("Redo: ") + history.redo_description()
                                 : QStringLiteral("Nothing to redo"));
}

// Depends on loaded files alone: one file is enough, even if nothing in it has been marked or
// found yet.
void MainWindow::update_redact_btn() { redact_btn()->setEnabled(!workspace_->file_paths().isEmpty()); }

}  // namespace gui
