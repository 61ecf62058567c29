#pragma once

#include <QColor>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

class QWidget;

// How the user's choice of files and folders becomes a list of PDF paths, and the one seam
// through which every window part opens a modal dialog of the system (file, folder, save and
// colour dialogs, a pop-up menu, message boxes) or hands a folder to the desktop. Tests
// install their own DialogSeam, so no test ever waits on a modal dialog. Window thread only.
namespace gui {

// The modal dialogs of the system. Each call blocks until the user answers.
class DialogSeam {
 public:
  virtual ~DialogSeam() = default;
  // The chosen files, in the dialog's order and path form; empty when cancelled.
  virtual QStringList open_file_names(QWidget* parent, const QString& title, const QString& dir,
                                      const QString& filter) = 0;
  // The chosen folder; empty when cancelled.
  virtual QString existing_directory(QWidget* parent, const QString& title, const QString& dir) = 0;
  // The chosen path to write, as the dialog gives it; empty when cancelled.
  virtual QString save_file_name(QWidget* parent, const QString& title, const QString& proposed,
                                 const QString& filter) = 0;
  // The chosen colour; none when cancelled.
  virtual std::optional<QColor> color(QWidget* parent, const QColor& initial, const QString& title) = 0;
  // Shows a menu of `items` at the mouse cursor; the index of the chosen item, or -1 when the
  // menu was dismissed.
  virtual int menu(QWidget* parent, const QStringList& items) = 0;
  // A message box with `buttons`; the button pressed (`fallback` when closed otherwise).
  virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                              QMessageBox::StandardButton fallback = QMessageBox::Ok) = 0;
  // A message box whose buttons say what they do: each of `buttons` is a standard button
  // and the words it shows in place of its own; the button pressed (`fallback` when closed
  // otherwise, also by Escape). The words change nothing of the answer, so a seam that only
  // answers may leave this to message().
  using ButtonTexts = QList<std::pair<QMessageBox::StandardButton, QString>>;
  virtual QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                          const QString& text, const ButtonTexts& buttons,
                                          QMessageBox::StandardButton default_button,
                                          QMessageBox::StandardButton fallback) {
    (void)default_button;
    QMessageBox::StandardButtons all;
    for (const auto& [button, words] : buttons) all |= button;
    return message(parent, icon, title, text, all, fallback);
  }
  // Asks the desktop to show `folder` in its file manager; whether it said it would.
  virtual bool open_folder(const QString& folder) = 0;
};

// The seam in force: the real dialogs unless a test installed another.
DialogSeam& dialogs();

// Installs `seam` for its lifetime, restoring the previous one when destroyed.
class ScopedDialogSeam {
 public:
  explicit ScopedDialogSeam(DialogSeam* seam);
  ~ScopedDialogSeam();
  ScopedDialogSeam(const ScopedDialogSeam&) = delete;
  ScopedDialogSeam& operator=(const ScopedDialogSeam&) = delete;

 private:
  DialogSeam* previous_;
};

// Message boxes show at most this many lines of text; the rest goes into their details.
inline constexpr int MESSAGE_MAX_LINES = 15;

// A message for a box that fits the screen: (the text shown, the details) where the details
// are empty for a message of at most MESSAGE_MAX_LINES lines. A longer one shows its first
// paragraph (or its first lines, when that paragraph is long) and a pointer to the details,
// which hold the rest.
std::pair<QString, QString> split_long_message(const QString& text);

// The real dialogs: Qt's file, folder and colour dialogs, QMenu, QMessageBox (message texts
// shown as plain text) and QDesktopServices.
class QtDialogSeam : public DialogSeam {
 public:
  QStringList open_file_names(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter) override;
  QString existing_directory(QWidget* parent, const QString& title, const QString& dir) override;
  QString save_file_name(QWidget* parent, const QString& title, const QString& proposed,
                         const QString& filter) override;
  std::optional<QColor> color(QWidget* parent, const QColor& initial, const QString& title) override;
  int menu(QWidget* parent, const QStringList& items) override;
  QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton fallback) override;
  QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                  const ButtonTexts& buttons, QMessageBox::StandardButton default_button,
                                  QMessageBox::StandardButton fallback) override;
  bool open_folder(const QString& folder) override;
};

// Every file at any depth below `folder` whose name ends in ".pdf" (letter case ignored on
// Windows, exact elsewhere), links to files included. Every folder is walked, whatever its
// name; a link to a folder is neither walked nor listed. Each path is `folder` joined with
// the entry's relative path, with native separators, and the list is sorted by code point
// of the whole text, so "A.pdf" comes before "b.pdf" and "a/z.pdf" before "aa.pdf". A
// `folder` that does not exist gives an empty list; a folder below it that cannot be read
// is passed over. Both are silent. The walk runs on the caller's thread.
QStringList collect_pdfs(const QString& folder);

// What a drag of `urls` offers: true when one of them is a local path ending in ".pdf" (any
// letter case) or an existing folder. Web addresses count as neither.
bool drag_offers_pdfs(const QList<QUrl>& urls);

// The paths of a drop of `urls`, in their order: for an existing folder its collect_pdfs()
// (also when its name ends in ".pdf"), else a local path ending in ".pdf" (any letter case)
// as it stands (existence not tested); anything else is skipped. Not de-duplicated.
QStringList dropped_pdfs(const QList<QUrl>& urls);

// Makes `target` take drops of PDFs and folders, in place of its own drag handlers: a drag
// that offers them (drag_offers_pdfs) is accepted and any other ignored; `highlight(true)`
// runs when an accepted drag enters, `highlight(false)` when a drag leaves or drops; a drop
// hands its paths (dropped_pdfs) to `on_drop` unless there are none. The handling lives as
// long as `target`, which must accept drops.
void accept_pdf_drops(QWidget* target, std::function<void(bool)> highlight,
                      std::function<void(const QStringList&)> on_drop);

// The start folder of the pickers when it exists; otherwise the toolkit's default is used.
inline constexpr char DEFAULT_DIR[] = "/private/tmp/Sorvanix-Demo";

// The multi-file dialog "Select PDF Files" with the filter "PDF Files (*.pdf)"; the files as
// the dialog gives them, empty when cancelled.
QStringList browse_files(QWidget* parent = nullptr);

// The folder dialog "Select Folder Containing PDFs"; the PDFs below the chosen folder
// (collect_pdfs), empty when cancelled.
QStringList browse_folder(QWidget* parent = nullptr);

// Files and folders in one command: a menu of "Select Files…" and "Select Folder…" at the
// mouse cursor, then the chosen dialog; empty when the menu is dismissed or the dialog
// cancelled.
QStringList browse_files_and_folders(QWidget* parent = nullptr);

}  // namespace gui
