#pragma once

#include <QCache>
#include <QIcon>
#include <QPixmap>
#include <QString>

// SVG icons recoloured for the current theme.
//
// Icon files are drawn in one colour, BAKED_COLOR, for strokes and fills alike. A request
// reads the file, puts the theme's "icon_stroke" colour in place of that colour, renders the
// drawing antialiased into a transparent square pixmap and hands it out as a QIcon. Renders
// are kept in a least-recently-used cache of ICON_CACHE_SIZE entries keyed by name, size and
// mode; the theme empties it on every palette change, so window parts that restyle
// themselves afterwards receive icons in the new colour. Window thread only.
namespace gui {

// The colour in the icon files that stands for the theme's icon colour. Written any other
// way (other letter case, three digits, rgb(), a colour name) it is left alone.
inline constexpr char BAKED_COLOR[] = "#334155";
inline constexpr int ICON_CACHE_SIZE = 64;

class IconLoader {
 public:
  // Serves the icons of `icons_dir`; by default <installation>/gui/icons, found at the first
  // render and kept for the loader's life.
  explicit IconLoader(QString icons_dir = {});

  // The icon file `name` (e.g. "pdf-file-icon.svg") rendered at size x size pixels for the
  // current mode. Icons from the same cache entry share one pixmap. Never throws: a missing,
  // unreadable or non-UTF-8 file is logged and gives a null QIcon, and nothing is cached for
  // it, so a later request tries the file again.
  QIcon load_icon(const QString& name, int size = 64);

  // Empties the render cache; the icons directory stays.
  void invalidate();

  // Reads, recolours and renders one icon, through the cache. `dark` only separates the
  // entries of the two modes; the colour is the theme's at the time of the render. Throws
  // std::runtime_error when the file cannot be read or is not UTF-8. Text that is not SVG
  // renders as nothing and is cached like any other.
  QPixmap render(const QString& name, int width, int height, bool dark);

  qsizetype cached_count() const { return cache_.size(); }
  QString icons_dir();

 private:
  struct Key {
    QString name;
    int width;
    int height;
    bool dark;
    bool operator==(const Key&) const = default;
    friend size_t qHash(const Key& key, size_t seed = 0) {
      return qHashMulti(seed, key.name, key.width, key.height, key.dark);
    }
  };

  QString icons_dir_;
  QCache<Key, QPixmap> cache_{ICON_CACHE_SIZE};
};

// The process-wide loader that every window part uses.
IconLoader& icon_loader();

// icon_loader().load_icon(name, size).
QIcon load_icon(const QString& name, int size = 64);

// Empties the process-wide render cache (called by the theme on palette changes).
void invalidate_icon_cache();

}  // namespace gui
