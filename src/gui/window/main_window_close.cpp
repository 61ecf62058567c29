// Closing the window: the offer to update a loaded, changed profile, a running batch stopped,
// the autosave slot emptied, the searches across files stopped and the detection helper shut
// down.

#include <QCloseEvent>
#include <QLoggingCategory>

#include <utility>

#include "gui/detection/background_detection.h"
#include "gui/profiles/list_store.h"
#include "gui/window/main_window.h"
#include "gui/widgets/native_dialog.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/review/redaction_lists.h"

Q_LOGGING_CATEGORY(lcWindowClose, "gui.main_window")

namespace gui {

void MainWindow::closeEvent(QCloseEvent* event) {
  if (active_snapshot_ && !active_snapshot_->isEmpty() && snapshot_dirty_) {
    const QString name = *active_snapshot_;
    const auto answer = dialogs().message(
        this, QMessageBox::Question, QStringLiteral("Unsaved Changes"),
        QStringLiteral("You loaded the list \"") + name + QStringLiteral("\" and made changes.\n\nUpdate \"") + name +
            QStringLiteral("\" with the current lists before closing?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) {
      event->ignore();
      return;
    }
    if (answer == QMessageBox::Yes) {
      const QStringList also = *lists()->manual_texts();
      const QStringList dont = *lists()->blocklist();
      try {
        // The profile keeps the replacement texts of its lists, filtered as a save does.
        save_named_list(name, also, dont, {}, workspace_->replacements_for({also, dont}));
      } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        qCWarning(lcWindowClose).noquote() << "The profile" << name << "could not be updated:" << reason;
        dialogs().message(this, QMessageBox::Critical, QStringLiteral("Profile Not Saved"),
                          QStringLiteral("The profile \"") + name + QStringLiteral("\" could not be updated: ") +
                              reason + QStringLiteral("\n\nThe window stays open so that nothing is lost."));
        event->ignore();
        return;
      }
      snapshot_dirty_ = false;
    }
  }

  // A running batch is stopped before anything goes away; the file it was writing is not
  // kept. It stops at its next page; one inside a longer step (a page's recognition) ends
  // that step without the window, which closes meanwhile.
  redact_all_->stop_for_close(CLOSE_WAIT_MS);

  try {
    gui::save_lists(QStringList(), QStringList());
  } catch (const std::exception& e) {
    qCWarning(lcWindowClose).noquote() << "The saved lists could not be emptied:" << e.what();
  }
  if (bg_detect_ != nullptr) bg_detect_->cancel_all();
  // The searches stop reading at once; their threads end with the window.
  search_->stop_searches();
  preview_panel_->shutdown();
  QMainWindow::closeEvent(event);
}

}  // namespace gui
