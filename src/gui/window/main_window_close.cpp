// Closing the window: the question about a running batch, the offer to update a loaded,
// changed profile, a running batch stopped, the autosave slot emptied, the searches across
// files stopped and the detection helper shut down.

#include <QCloseEvent>
#include <QLoggingCategory>

#include "gui/detection/background_detection.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/profiles/list_store.h"
#include "gui/window/main_window.h"
#include "settings/settings_file.h"

Q_LOGGING_CATEGORY(lcWindowClose, "gui.main_window")

namespace gui {

void MainWindow::closeEvent(QCloseEvent* event) {
  // A running batch is asked about first: keeping it working keeps the window.
  if (!redact_all_->confirm_close() || !profiles_->offer_update_before_close()) {
    event->ignore();
    return;
  }

  // A running batch is stopped before anything goes away; the file it was writing is not
  // kept. It stops at its next page or recognition; what is left of a longer step ends
  // without the window, which closes meanwhile.
  redact_all_->stop_for_close(CLOSE_WAIT_MS);

  try {
    gui::save_lists(QStringList(), QStringList());
  } catch (const std::exception& e) {
    qCWarning(lcWindowClose).noquote() << "The saved lists could not be emptied:" << e.what();
  }
  // The switches' saves still on their way are written before the window goes.
  settings::flush_settings_saves();
  if (bg_detect_ != nullptr) bg_detect_->cancel_all();
  // The searches stop reading at once; their threads end with the window.
  search_->stop_searches();
  preview_panel_->shutdown();
  QMainWindow::closeEvent(event);
}

}  // namespace gui
