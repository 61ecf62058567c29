/*
 * A clickable label that takes dropped PDFs and folders and hands the result to one callback. A
 * drag is tested when it enters, which decides whether a drop is possible and whether the hover
 * style shows; the drop then goes through the URLs again, expands folders with collect_pdfs and
 * passes on the paths. A click reaches the same callback with nullopt in place of a list, so the
 * callback has to tell the two apart.
 */
#include "gui/drop_zone.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "gui/constants.h"
#include "gui/native_dialog.h"
#include "gui/theme.h"
#include "textutil/text.h"

namespace gui {
namespace {

// A URL that is not a local file has no local path: it is neither a PDF nor a folder.
QString local_path(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : QString(); }

// Tests the name alone, whatever its case: "/tmp/A.PDF" passes even if no such file exists.
bool names_pdf(const QString& path) { return textutil::lower(path).endsWith(QLatin1String(".pdf")); }

bool names_folder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

DropZone::DropZone(DropCallback on_drop, QWidget* parent) : QLabel(parent), on_drop_(std::move(on_drop)) {
  setText(QStringLiteral("Drop PDFs or folders here, or click to browse"));
  setAlignment(Qt::AlignCenter);
  setMinimumHeight(DROP_ZONE_MIN_H);
  setAcceptDrops(true);
  setCursor(Qt::PointingHandCursor);
  set_style(false);
}

void DropZone::set_style(bool hover) {
  const QString background = c(hover ? QStringLiteral("drop_bg_hover") : QStringLiteral("drop_bg"));
  const QString accent = c(QStringLiteral("accent"));
  const QString sp8 = QString::number(SP_8);
  setStyleSheet(QStringLiteral("QLabel { background: ") + background + QStringLiteral("; border: 2px dashed ") +
                accent + QStringLiteral("; border-radius: ") + sp8 + QStringLiteral("px; color: ") + accent +
                QStringLiteral("; font-size: 14px; padding: ") + sp8 + QStringLiteral("px; }"));
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  if (data == nullptr || !data->hasUrls()) {
    event->ignore();
    return;
  }
  const QList<QUrl> urls = data->urls();
  // One usable URL is enough to accept the whole drag; the others are left out at the drop.
  const bool wanted = std::any_of(urls.begin(), urls.end(), [](const QUrl& url) {
    const QString path = local_path(url);
    return names_pdf(path) || names_folder(path);
  });
  if (!wanted) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  set_style(true);
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* /*event*/) { set_style(false); }

void DropZone::dropEvent(QDropEvent* event) {
  // Qt sends no leave event when a drag ends in a drop, so the hover style has to come off here.
  set_style(false);
  QStringList paths;
  if (const QMimeData* data = event->mimeData(); data != nullptr) {
    for (const QUrl& url : data->urls()) {
      const QString path = local_path(url);
      if (names_pdf(path)) {
        paths.append(path);
      } else if (names_folder(path)) {
        paths.append(collect_pdfs(path));
      }
    }
  }
  // A folder passes the test on entry without being searched, so the list can still be empty here;
  // the callback is then not called.
  if (!paths.isEmpty()) on_drop_(paths);
}

void DropZone::mousePressEvent(QMouseEvent* /*event*/) { on_drop_(std::nullopt); }

}  // namespace gui
