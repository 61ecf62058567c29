#include "gui/widgets/native_dialog.h"

#include <QColorDialog>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <algorithm>

#include "gui/widgets/shortcut_hint.h"
#include "textutil/text.h"

namespace gui {
namespace {

// The name test of the platform's path matching for the pattern "*.pdf".
bool is_pdf_name(const QString& name) {
#ifdef Q_OS_WIN
  return name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
#else
  return name.endsWith(QLatin1String(".pdf"));
#endif
}

QString join(const QString& base, const QString& name) {
  if (base.endsWith(QLatin1Char('/')) || base.endsWith(QDir::separator())) return base + name;
  return base + QLatin1Char('/') + name;
}

void walk(const QString& folder, QStringList& out) {
  // An unreadable folder lists nothing, which is how it is passed over.
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
  for (const QFileInfo& entry : entries) {
    const QString path = join(folder, entry.fileName());
    // A folder is walked whatever its name ("scans.pdf" too); a link to one is neither
    // walked nor listed.
    if (entry.isDir()) {
      if (!entry.isSymLink()) walk(path, out);
    } else if (is_pdf_name(entry.fileName())) {
      out.append(path);
    }
  }
}

// A URL that is not a local file has no local path: it is neither a PDF nor a folder.
QString local_path(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : QString(); }

bool names_pdf(const QString& path) { return textutil::lower(path).endsWith(QLatin1String(".pdf")); }

bool names_folder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

QString start_dir() {
  const QString dir = QString::fromLatin1(DEFAULT_DIR);
  return QFileInfo(dir).isDir() ? dir : QString();
}

QtDialogSeam& real_dialogs() {
  static QtDialogSeam seam;
  return seam;
}

DialogSeam* current_seam = nullptr;

}  // namespace

DialogSeam& dialogs() { return current_seam != nullptr ? *current_seam : real_dialogs(); }

ScopedDialogSeam::ScopedDialogSeam(DialogSeam* seam) : previous_(current_seam) { current_seam = seam; }

ScopedDialogSeam::~ScopedDialogSeam() { current_seam = previous_; }

QStringList QtDialogSeam::open_file_names(QWidget* parent, const QString& title, const QString& dir,
                                          const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, title, dir, filter);
}

QString QtDialogSeam::existing_directory(QWidget* parent, const QString& title, const QString& dir) {
  return QFileDialog::getExistingDirectory(parent, title, dir);
}

QString QtDialogSeam::save_file_name(QWidget* parent, const QString& title, const QString& proposed,
                                     const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, proposed, filter);
}

std::optional<QColor> QtDialogSeam::color(QWidget* parent, const QColor& initial, const QString& title) {
  const QColor chosen = QColorDialog::getColor(initial, parent, title);
  if (!chosen.isValid()) return std::nullopt;
  return chosen;
}

int QtDialogSeam::menu(QWidget* parent, const QStringList& items) {
  QMenu menu(parent);
  QList<QAction*> actions;
  for (const QString& item : items) actions.append(menu.addAction(item));
  QAction* chosen = menu.exec(QCursor::pos());
  return chosen == nullptr ? -1 : static_cast<int>(actions.indexOf(chosen));
}

std::pair<QString, QString> split_long_message(const QString& text) {
  const QStringList lines = text.split(u'\n');
  if (lines.size() <= MESSAGE_MAX_LINES) return {text, QString()};
  // The first paragraph when it is short enough, else the first lines.
  qsizetype head = lines.indexOf(QString());
  if (head <= 0 || head > MESSAGE_MAX_LINES) head = MESSAGE_MAX_LINES;
  QStringList rest = lines.mid(head);
  while (!rest.isEmpty() && rest.first().isEmpty()) rest.removeFirst();
  return {lines.mid(0, head).join(u'\n') + QStringLiteral("\n\nSee the details below."), rest.join(u'\n')};
}

QMessageBox::StandardButton QtDialogSeam::message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                  const QString& text, QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton fallback) {
  // A long message (a list of files) keeps its opening in the box and the rest in the
  // scrolling details, so that the box and its buttons stay on the screen.
  const auto [shown, details] = split_long_message(text);
  QMessageBox box(icon, title, shown, buttons, parent);
  // Messages carry file names and error texts, which must never be read as markup.
  box.setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box.setDetailedText(details);
  const int answer = box.exec();
  const auto button = static_cast<QMessageBox::StandardButton>(answer);
  return buttons.testFlag(button) ? button : fallback;
}

QMessageBox::StandardButton QtDialogSeam::ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, const ButtonTexts& buttons,
                                              QMessageBox::StandardButton default_button,
                                              QMessageBox::StandardButton fallback) {
  QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QMessageBox::StandardButtons all;
  for (const auto& [button, words] : buttons) {
    box.addButton(button)->setText(words);
    all |= button;
  }
  if (all.testFlag(default_button)) box.setDefaultButton(default_button);
  if (all.testFlag(fallback)) box.setEscapeButton(fallback);
  const auto answer = static_cast<QMessageBox::StandardButton>(box.exec());
  return all.testFlag(answer) ? answer : fallback;
}

bool QtDialogSeam::open_folder(const QString& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool drag_offers_pdfs(const QList<QUrl>& urls) {
  return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) {
    const QString path = local_path(url);
    return names_pdf(path) || names_folder(path);
  });
}

QStringList dropped_pdfs(const QList<QUrl>& urls) {
  QStringList paths;
  for (const QUrl& url : urls) {
    const QString path = local_path(url);
    if (path.isEmpty()) continue;
    // The folder test comes first: a folder named "scans.pdf" is walked, not added as a file.
    if (names_folder(path)) {
      paths.append(collect_pdfs(path));
    } else if (names_pdf(path)) {
      paths.append(path);
    }
  }
  return paths;
}

namespace {

// The drop handling of one widget, as its event filter.
class PdfDropFilter : public QObject {
 public:
  PdfDropFilter(QWidget* target, std::function<void(bool)> highlight, std::function<void(const QStringList&)> on_drop)
      : QObject(target), highlight_(std::move(highlight)), on_drop_(std::move(on_drop)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    switch (event->type()) {
      case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        const QMimeData* data = enter->mimeData();
        if (data == nullptr || !data->hasUrls() || !drag_offers_pdfs(data->urls())) {
          enter->ignore();
        } else {
          enter->acceptProposedAction();
          highlight_(true);
        }
        return true;
      }
      case QEvent::DragLeave:
        highlight_(false);
        return true;
      case QEvent::Drop: {
        highlight_(false);
        const QMimeData* data = static_cast<QDropEvent*>(event)->mimeData();
        const QStringList paths = data != nullptr ? dropped_pdfs(data->urls()) : QStringList();
        if (!paths.isEmpty()) on_drop_(paths);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  std::function<void(bool)> highlight_;
  std::function<void(const QStringList&)> on_drop_;
};

}  // namespace

void accept_pdf_drops(QWidget* target, std::function<void(bool)> highlight,
                      std::function<void(const QStringList&)> on_drop) {
  target->installEventFilter(new PdfDropFilter(target, std::move(highlight), std::move(on_drop)));
}

QStringList browse_files(QWidget* parent) {
  return dialogs().open_file_names(parent, QStringLiteral("Select PDF Files"), start_dir(),
                                   QStringLiteral("PDF Files (*.pdf)"));
}

QStringList browse_folder(QWidget* parent) {
  const QString folder =
      dialogs().existing_directory(parent, QStringLiteral("Select Folder Containing PDFs"), start_dir());
  if (folder.isEmpty()) return {};
  return collect_pdfs(folder);
}

QStringList browse_files_and_folders(QWidget* parent) {
  // One dialog for files and folders together exists only on macOS; everywhere else the
  // user first picks which of the two dialogs to open. The files' entry shows the Open key,
  // which opens their dialog at once.
  const QString files = QStringLiteral("Select Files\u2026\t") + shortcut_text(QKeySequence::Open);
  switch (dialogs().menu(parent, {files, QStringLiteral("Select Folder\u2026")})) {
    case 0:
      return browse_files(parent);
    case 1:
      return browse_folder(parent);
    default:
      return {};
  }
}

QStringList collect_pdfs(const QString& folder) {
  QStringList out;
  if (!QFileInfo(folder).isDir()) return out;
  walk(folder, out);
  for (QString& path : out) path = QDir::toNativeSeparators(path);
  std::sort(out.begin(), out.end(), textutil::code_point_less);
  return out;
}

}  // namespace gui
