/*
 * Turns SVG files into themed icons through a cache. load_icon() guards render() and turns its
 * exceptions into a log line and a null icon, while direct callers of render() must handle them.
 */
#include "gui/style/icon_loader.h"

#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <stdexcept>

#include "gui/style/theme.h"
#include "hooks/bundle_dir.h"

Q_LOGGING_CATEGORY(lcIconLoader, "gui.icon_loader")

namespace gui {

IconLoader::IconLoader(QString icons_dir) : icons_dir_(std::move(icons_dir)) {}

QString IconLoader::icons_dir() {
  if (icons_dir_.isEmpty()) icons_dir_ = hooks::get_bundle_dir() + QStringLiteral("/gui/icons");
  return icons_dir_;
}

QIcon IconLoader::load_icon(const QString& name, int size) {
  // A QPixmap cannot be made without the application object; Qt would abort the program, which the
  // catch below could not stop.
  if (qGuiApp == nullptr) {
    qCWarning(lcIconLoader) << "icon" << name << "requested before the application object exists";
    return {};
  }
  try {
    return QIcon(render(name, size, size, is_dark_mode()));
  } catch (const std::exception& e) {
    qCWarning(lcIconLoader) << "icon" << name << "could not be loaded:" << e.what();
    return {};
  }
}

void IconLoader::invalidate() { cache_.clear(); }

QPixmap IconLoader::render(const QString& name, int width, int height, bool dark) {
  // The colour is not part of the key, so a palette change within one mode shows only after
  // invalidate().
  const Key key{name, width, height, dark};
  if (const QPixmap* cached = cache_.object(key)) return *cached;

  const QString path = icons_dir() + QLatin1Char('/') + name;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
  }
  const QByteArray raw = file.readAll();
  // Stateless makes a sequence cut off at the end of the file count as an error.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString svg = utf8.decode(raw);
  if (utf8.hasError()) throw std::runtime_error((path + QStringLiteral(" is not UTF-8 text")).toStdString());

  const QString stroke = c(QStringLiteral("icon_stroke"));
  const QString baked = QString::fromLatin1(BAKED_COLOR);
  svg.replace(baked, stroke);
  svg.replace(baked.toUpper(), stroke);

  QSvgRenderer renderer(svg.toUtf8());
  auto pixmap = std::make_unique<QPixmap>(QSize(width, height));
  // A new pixmap's content is undefined until it is filled.
  pixmap->fill(Qt::transparent);
  {
    // The block ends the painter before the pixmap is copied and handed over.
    QPainter painter(pixmap.get());
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, width, height));
  }
  // The cache owns the inserted object and may delete it on a later insert, so callers get their
  // own handle to the shared pixels.
  const QPixmap result = *pixmap;
  cache_.insert(key, pixmap.release());
  return result;
}

IconLoader& icon_loader() {
  // Both statics are set up once, so the exit routine's own call of icon_loader() registers
  // nothing again.
  static IconLoader loader;
  // Pixmaps must go while the application object still exists.
  static const bool cleared_at_exit = (qAddPostRoutine(&invalidate_icon_cache), true);
  Q_UNUSED(cleared_at_exit);
  return loader;
}

QIcon load_icon(const QString& name, int size) { return icon_loader().load_icon(name, size); }

void invalidate_icon_cache() { icon_loader().invalidate(); }

}  // namespace gui
