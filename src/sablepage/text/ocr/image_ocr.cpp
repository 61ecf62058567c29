#include "sablepage/text/ocr/image_ocr.h"

#include "sablepage/_core/errors.h"
#include "sablepage/_core/objects.h"
#include "sablepage/_core/page.h"
#include "sablepage/content/graphics_state.h"
#include "sablepage/content/instructions.h"
#include "sablepage/images/codec.h"
#include "sablepage/text/ocr/internal/lru_cache.h"
#include "sablepage/text/ocr/ocr.h"
#include "sablepage/text/ocr/render.h"
#include "textutil/text.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QStringList>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>


Q_LOGGING_CATEGORY(lcImageOcr, "sablepage.text.image_ocr")

namespace sablepage {

namespace {

LruCache<std::optional<TextBox>>& image_cache() {
  static LruCache<std::optional<TextBox>> cache(IMAGE_OCR_CACHE_MAX_SIZE);
  return cache;
}

// The image library's name of the pixel layout, as it appears in cache keys.
QString mode_name(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      return QStringLiteral("1");
    case QImage::Format_Indexed8:
      return QStringLiteral("P");
    case QImage::Format_Grayscale8:
      return QStringLiteral("L");
    case QImage::Format_Grayscale16:
      return QStringLiteral("I;16");
    case QImage::Format_RGB888:
    case QImage::Format_RGB32:
    case QImage::Format_RGBX8888:
      return QStringLiteral("RGB");
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
      return QStringLiteral("RGBA");
    default:
      return QStringLiteral("F%1").arg(int(image.format()));
  }
}

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Walks content streams and records every image drawing with its matrix.
class PlacementCollector {
 public:
  std::vector<PlacedImage> placements;
  // The matrices of drawings of images that could not be decoded, in drawing order.
  std::vector<Matrix6> undecodable;

  void walk(QPDFObjectHandle owner, QPDFObjectHandle resources, const Matrix6& base_ctm, int depth,
            const std::set<ObjectKey>& active) {
    QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    if (!xobjects.isDictionary()) xobjects = QPDFObjectHandle::newDictionary();

    ContentInstructions instructions;
    try {
      instructions = parse_content(owner);
    } catch (const std::exception& e) {
      qCWarning(lcImageOcr).noquote() << "Could not parse content stream for image OCR:" << error_text(e);
      return;
    }

    GraphicsStateWalker walker(base_ctm);
    for (const ContentInstruction& instruction : instructions) {
      if (instruction.is_inline_image()) {
        add_inline_image(instruction, resources, walker.ctm());
      } else if (walker.follow(instruction)) {
        // q, Q and cm: the walker keeps the matrix.
      } else if (instruction.op == "Do" && !instruction.operands.empty()) {
        draw_xobject(instruction.operands.front(), xobjects, resources, walker.ctm(), depth, active);
      }
    }
  }

 private:
  // Decoded image XObjects of this walk, by object: an image drawn many times is decoded
  // (and its failure logged) once, and its drawings share the pixels.
  std::map<ObjectKey, std::optional<QImage>> decoded_;

  void add_inline_image(const ContentInstruction& instruction, QPDFObjectHandle resources, const Matrix6& ctm) {
    try {
      placements.push_back(PlacedImage{decode_inline_image(instruction, resources), ctm});
    } catch (const std::exception& e) {
      qCWarning(lcImageOcr).noquote() << "Could not decode inline image for OCR:" << error_text(e);
      undecodable.push_back(ctm);
    }
  }

  std::optional<QImage> decode_xobject(QPDFObjectHandle xobject) {
    const ObjectKey id = xobj_identity(xobject);
    if (const auto it = decoded_.find(id); it != decoded_.end()) return it->second;
    std::optional<QImage> image;
    try {
      image = decode_image_xobject(xobject);
    } catch (const std::exception& e) {
      qCWarning(lcImageOcr).noquote() << "Could not decode embedded image for OCR:" << error_text(e);
    }
    decoded_.emplace(id, image);
    return image;
  }

  void draw_xobject(QPDFObjectHandle name, QPDFObjectHandle xobjects, QPDFObjectHandle resources, const Matrix6& ctm,
                    int depth, const std::set<ObjectKey>& active) {
    if (!name.isName() || !xobjects.hasKey(name.getName())) return;
    QPDFObjectHandle xobject = xobjects.getKey(name.getName());
    QPDFObjectHandle dict = xobject.isStream() ? xobject.getDict() : xobject;
    if (!dict.isDictionary()) return;
    const std::string subtype = dict.getKey("/Subtype").isName() ? dict.getKey("/Subtype").getName() : std::string();
    if (subtype == "/Image") {
      if (!xobject.isStream()) {
        qCWarning(lcImageOcr).noquote() << "Could not decode embedded image for OCR:" << "the image has no data";
        return;
      }
      if (std::optional<QImage> image = decode_xobject(xobject)) {
        placements.push_back(PlacedImage{*image, ctm});
      } else {
        undecodable.push_back(ctm);
      }
    } else if (subtype == "/Form" && xobject.isStream()) {
      const ObjectKey id = xobj_identity(xobject);
      if (active.count(id) || depth >= MAX_FORM_DEPTH) return;
      QPDFObjectHandle own = dict.getKey("/Resources");
      std::set<ObjectKey> inner = active;
      inner.insert(id);
      walk(xobject, own.isDictionary() ? own : resources, mult_matrix(form_matrix(xobject), ctm), depth + 1, inner);
    }
  }
};

}  // namespace

PagePlacements collect_page_placements(QPDFObjectHandle page) {
  const std::optional<QPDFObjectHandle> resources = inherited_page_attribute(page, "/Resources");
  PlacementCollector collector;
  collector.walk(page, resources ? *resources : QPDFObjectHandle::newDictionary(), IDENTITY_CTM, 0, {});
  return PagePlacements{std::move(collector.placements), std::move(collector.undecodable)};
}

std::vector<PlacedImage> collect_placed_images(QPDFObjectHandle page) { return collect_page_placements(page).images; }

QString image_ocr_cache_key(const QImage& image, const QString& ocr_language) {
  // The pixel rows without the padding that QImage adds at the end of each row.
  const qsizetype row_bytes = (qsizetype(image.width()) * image.depth() + 7) / 8;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (int y = 0; y < image.height(); ++y) {
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)), row_bytes));
  }
  return QStringLiteral("%1:%2:(%3, %4):%5")
      .arg(QString::fromLatin1(hash.result().toHex()), mode_name(image))
      .arg(image.width())
      .arg(image.height())
      .arg(ocr_language);
}

void clear_image_ocr_cache() { image_cache().clear(); }

std::optional<TextBox> ocr_image_cached(const QImage& image, const QString& ocr_language, int dpi) {
  const QString key = image_ocr_cache_key(image, ocr_language);
  if (std::optional<std::optional<TextBox>> hit = image_cache().get(key)) return *hit;
  std::optional<TextBox> result;
  try {
    result = read_image_words(image, ocr_language, dpi);
  } catch (const std::exception& e) {
    qCWarning(lcImageOcr).noquote() << "OCR failed on an embedded image during detection:" << error_text(e);
  }
  // A failure is kept too, so that the same image is not tried again while it is cached.
  image_cache().put(key, result);
  return result;
}

std::vector<std::optional<TextBox>> ocr_images_cached(const std::vector<QImage>& images, const QString& ocr_language,
                                                      int dpi, const std::vector<int>& sets) {
  std::vector<std::optional<TextBox>> results(images.size());
  // The recognitions made or found here, by key: the cache may drop some of them while the
  // others are read, and an image drawn several times is read once.
  std::map<QString, std::optional<TextBox>> known;
  std::vector<QString> keys(images.size());
  std::map<int, QList<qsizetype>> small;  // by set, the first drawing of each small image not read yet
  for (std::size_t i = 0; i < images.size(); ++i) {
    keys[i] = image_ocr_cache_key(images[i], ocr_language);
    if (known.count(keys[i])) continue;
    if (std::optional<std::optional<TextBox>> hit = image_cache().get(keys[i])) {
      known.emplace(keys[i], std::move(*hit));
    } else if (qint64(images[i].width()) * images[i].height() <= SMALL_IMAGE_PIXELS) {
      known.emplace(keys[i], std::nullopt);
      small[i < sets.size() ? sets[i] : 0].append(qsizetype(i));
    } else {
      known.emplace(keys[i], ocr_image_cached(images[i], ocr_language, dpi));
    }
  }
  // The small ones of each set together, a montage of at most MONTAGE_MAX_PIXELS at a time,
  // and montages of at most MONTAGE_MAX_PIXELS together in one run of the program.
  struct Montage {
    QList<qsizetype> drawings;
    qint64 pixels = 0;
  };
  QList<QList<Montage>> runs;
  qint64 run_pixels = 0;
  const auto add_montage = [&](Montage montage) {
    if (runs.isEmpty() || run_pixels + montage.pixels > MONTAGE_MAX_PIXELS) {
      runs.append(QList<Montage>());
      run_pixels = 0;
    }
    run_pixels += montage.pixels;
    runs.back().append(std::move(montage));
  };
  for (const auto& [set, drawings] : small) {
    Montage montage;
    for (qsizetype i : drawings) {
      const QImage& image = images[std::size_t(i)];
      const qint64 area = qint64(image.width() + MONTAGE_MIN_GAP) * (image.height() + MONTAGE_MIN_GAP);
      if (!montage.drawings.isEmpty() && montage.pixels + area > MONTAGE_MAX_PIXELS) add_montage(std::exchange(montage, {}));
      montage.drawings.append(i);
      montage.pixels += area;
    }
    add_montage(std::move(montage));
  }
  for (const QList<Montage>& run : runs) {
    QList<QList<QImage>> together;
    qsizetype count = 0;
    for (const Montage& montage : run) {
      together.append(QList<QImage>());
      for (qsizetype i : montage.drawings) together.back().append(images[std::size_t(i)]);
      count += montage.drawings.size();
    }
    std::optional<QList<QList<TextBox>>> read;
    if (count > 1) {
      try {
        read = read_image_sets_words(together, ocr_language, dpi);
      } catch (const std::exception& e) {
        // Each one alone then, so that one image the program cannot read costs only its own words.
        qCDebug(lcImageOcr).noquote() << "Reading" << count << "images together failed; reading each alone:"
                                      << error_text(e);
      }
    }
    for (qsizetype m = 0; m < run.size(); ++m) {
      for (qsizetype k = 0; k < run[m].drawings.size(); ++k) {
        const std::size_t i = std::size_t(run[m].drawings[k]);
        if (read) {
          image_cache().put(keys[i], (*read)[m][k]);
          known[keys[i]] = (*read)[m][k];
        } else {
          known[keys[i]] = ocr_image_cached(images[i], ocr_language, dpi);
        }
      }
    }
  }
  for (std::size_t i = 0; i < images.size(); ++i) results[i] = known[keys[i]];
  return results;
}

std::optional<Rect> pixel_rect_to_page_rect(const Rect& pixel_rect, const Matrix6& ctm, int img_width, int img_height,
                                            double mbox_x0, double mbox_y1) {
  if (img_width <= 0 || img_height <= 0) return std::nullopt;
  const auto [a, b, c, d, e, f] = ctm;
  const double u0 = pixel_rect.x0() / img_width;
  const double u1 = pixel_rect.x1() / img_width;
  const double v_top = 1.0 - pixel_rect.y0() / img_height;
  const double v_bottom = 1.0 - pixel_rect.y1() / img_height;
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool first = true;
  for (const auto& [u, v] : {std::pair{u0, v_bottom}, std::pair{u1, v_bottom}, std::pair{u0, v_top}, std::pair{u1, v_top}}) {
    const double x = a * u + c * v + e;
    const double y = b * u + d * v + f;
    min_x = first ? x : std::min(min_x, x);
    max_x = first ? x : std::max(max_x, x);
    min_y = first ? y : std::min(min_y, y);
    max_y = first ? y : std::max(max_y, y);
    first = false;
  }
  const double x0 = min_x - mbox_x0;
  const double x1 = max_x - mbox_x0;
  const double y0 = mbox_y1 - max_y;
  const double y1 = mbox_y1 - min_y;
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  return Rect(x0, y0, x1, y1);
}

namespace {

// Where the page's words are measured from: the MediaBox's left and top edges.
struct WordOrigin {
  double x0 = 0.0;
  double y1 = 792.0;
};

WordOrigin word_origin(QPDFObjectHandle page) {
  const std::optional<QPDFObjectHandle> media = inherited_page_attribute(page, "/MediaBox");
  const std::optional<Box4> box = media ? read_box(*media) : std::nullopt;
  return box ? WordOrigin{box->x0, box->y1} : WordOrigin{};
}

// The words of one recognition, each mapped to the page by `to_page` (absent: left out), as
// one entry; absent when no word is left.
template <typename ToPage>
std::optional<PlacedImageText> placed_text(const TextBox& recognised, const ToPage& to_page) {
  QList<Word> words;
  QStringList line_texts;
  int word_idx = 0;
  for (const TextLine& line : recognised.lines) {
    QStringList line_words;
    for (const TextSpan& span : line.spans) {
      const QString text = textutil::strip(span.text);
      if (text.isEmpty()) continue;
      const std::optional<Rect> r = to_page(span.rect);
      if (!r) continue;
      words.append(Word{r->x0(), r->y0(), r->x1(), r->y1(), text, span.block_id, span.line_id, word_idx++});
      line_words << text;
    }
    if (!line_words.isEmpty()) line_texts << line_words.join(QLatin1Char(' '));
  }
  if (words.isEmpty()) return std::nullopt;
  return PlacedImageText{line_texts.join(QLatin1Char('\n')), std::move(words)};
}

// The words of the decoded drawings of several pages, one list per page: the images of all
// of them go to the OCR program together (ocr_images_cached), so that pages whose small
// images are read at once share their montages, those of a page of `sets` with those of its
// set (by index, as ocr_images_cached takes them).
std::vector<QList<PlacedImageText>> ocr_decoded(const std::vector<const std::vector<PlacedImage>*>& pages,
                                                const QString& ocr_language, const std::vector<WordOrigin>& origins,
                                                const std::vector<int>& sets = {}) {
  struct Drawing {
    std::size_t page;
    const PlacedImage* placed;
  };
  std::vector<Drawing> read;
  std::vector<QImage> images;
  std::vector<int> image_sets;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    for (const PlacedImage& placed : *pages[p]) {
      if (placed.image.width() < MIN_IMAGE_DIMENSION || placed.image.height() < MIN_IMAGE_DIMENSION) continue;
      read.push_back(Drawing{p, &placed});
      images.push_back(placed.image);
      image_sets.push_back(p < sets.size() ? sets[p] : 0);
    }
  }
  const std::vector<std::optional<TextBox>> recognitions =
      ocr_images_cached(images, ocr_language, PLACED_IMAGE_DPI, image_sets);
  std::vector<QList<PlacedImageText>> results(pages.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const PlacedImage& placed = *read[i].placed;
    const QImage& image = placed.image;
    const std::optional<TextBox>& recognised = recognitions[i];
    if (!recognised) continue;
    const WordOrigin& origin = origins[read[i].page];
    const auto to_page = [&](const Rect& pixels) {
      return pixel_rect_to_page_rect(pixels, placed.ctm, image.width(), image.height(), origin.x0, origin.y1);
    };
    if (std::optional<PlacedImageText> text = placed_text(*recognised, to_page)) {
      results[read[i].page].append(std::move(*text));
    }
  }
  return results;
}

QList<PlacedImageText> ocr_decoded(const std::vector<PlacedImage>& placements, const QString& ocr_language,
                                   const WordOrigin& origin) {
  return std::move(ocr_decoded({&placements}, ocr_language, {origin}).front());
}

// The drawings `ctms` of images that cannot be decoded, read from the page drawn at `dpi`:
// each drawing's bounding box on the page is cut out of the render and recognised. Throws
// what drawing the page throws, and OCRError when a cut-out could not be recognised.
QList<PlacedImageText> ocr_from_render(const Page& page, const std::vector<Matrix6>& ctms, const QString& ocr_language,
                                       int dpi, const WordOrigin& origin) {
  check_ocr_dpi(dpi);
  QImage raster = draw_page(page, dpi);
  // The render shows the page as displayed; turned back, it lies in the page's own frame.
  if (const int turn = page.rotation(); turn != 0) raster = raster.transformed(QTransform().rotate(-turn));
  // The renderers draw the MediaBox, put in order.
  const Rect box = page.rect();
  if (raster.isNull() || box.width() <= 0 || box.height() <= 0) throw OCRError("The page render is empty");
  const double sx = raster.width() / box.width();
  const double sy = raster.height() / box.height();

  QList<PlacedImageText> results;
  for (const Matrix6& ctm : ctms) {
    const auto [x0, y0, x1, y1] = ctm_to_page_bbox(ctm);
    // Raster pixels, rounded outwards and kept on the raster (a matrix without numbers
    // places nothing).
    const auto on_raster = [](double v, int limit) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, double(limit)); };
    const int left = int(std::floor(on_raster((x0 - box.x0()) * sx, raster.width())));
    const int right = int(std::ceil(on_raster((x1 - box.x0()) * sx, raster.width())));
    const int top = int(std::floor(on_raster((box.y1() - y1) * sy, raster.height())));
    const int bottom = int(std::ceil(on_raster((box.y1() - y0) * sy, raster.height())));
    const QRect cut(left, top, right - left, bottom - top);
    // Off the page, or too small to hold a word: nothing of it can be read.
    if (cut.width() < MIN_IMAGE_DIMENSION || cut.height() < MIN_IMAGE_DIMENSION) continue;
    // Through the cache: an image drawn alike on many pages is recognised once.
    const std::optional<TextBox> recognised = ocr_image_cached(raster.copy(cut), ocr_language, dpi);
    if (!recognised) throw OCRError("The OCR program failed on the rendered page");
    const auto to_page = [&](const Rect& pixels) -> std::optional<Rect> {
      const double left = box.x0() + (cut.left() + pixels.x0()) / sx;
      const double right = box.x0() + (cut.left() + pixels.x1()) / sx;
      const double top = box.y1() - (cut.top() + pixels.y0()) / sy;
      const double bottom = box.y1() - (cut.top() + pixels.y1()) / sy;
      const Rect r(left - origin.x0, origin.y1 - top, right - origin.x0, origin.y1 - bottom);
      if (r.x0() >= r.x1() || r.y0() >= r.y1()) return std::nullopt;
      return r;
    };
    if (std::optional<PlacedImageText> text = placed_text(*recognised, to_page)) results.append(std::move(*text));
  }
  return results;
}

}  // namespace

QList<PlacedImageText> ocr_placed_images(const Page& page, const QString& ocr_language) {
  check_ocr_language(ocr_language);
  QPDFObjectHandle dict = page.pikepdf_page();
  const PagePlacements placements = collect_page_placements(dict);
  if (!placements.undecodable.empty()) {
    throw SablepageError(QStringLiteral("Page %1 draws %2 image(s) that could not be decoded")
                             .arg(page.number() + 1)
                             .arg(placements.undecodable.size())
                             .toStdString());
  }
  return ocr_decoded(placements.images, ocr_language, word_origin(dict));
}

PlacedImagesReading read_placed_images(const Page& page, const QString& ocr_language, int render_dpi) {
  check_ocr_language(ocr_language);
  QPDFObjectHandle dict = page.pikepdf_page();
  const PagePlacements placements = collect_page_placements(dict);
  const WordOrigin origin = word_origin(dict);
  PlacedImagesReading reading{ocr_decoded(placements.images, ocr_language, origin), std::nullopt};
  if (placements.undecodable.empty()) return reading;
  try {
    reading.texts += ocr_from_render(page, placements.undecodable, ocr_language, render_dpi, origin);
  } catch (const std::exception& e) {
    qCWarning(lcImageOcr).noquote() << "Could not read undecodable images from a render of the page:" << error_text(e);
    reading.unread = error_text(e);
  }
  return reading;
}

std::vector<std::optional<QList<PlacedImageText>>> ocr_pages_placed_images(const std::vector<Page>& pages,
                                                                          const QString& ocr_language,
                                                                          const std::vector<int>& sets) {
  check_ocr_language(ocr_language);
  std::vector<PagePlacements> placements;
  placements.reserve(pages.size());
  std::vector<const std::vector<PlacedImage>*> decoded;
  std::vector<WordOrigin> origins;
  std::vector<int> decoded_sets;
  std::vector<std::size_t> read;  // the pages whose images can all be decoded
  for (std::size_t p = 0; p < pages.size(); ++p) {
    QPDFObjectHandle dict = pages[p].pikepdf_page();
    placements.push_back(collect_page_placements(dict));
    if (!placements.back().undecodable.empty()) continue;
    decoded.push_back(&placements.back().images);
    origins.push_back(word_origin(dict));
    decoded_sets.push_back(p < sets.size() ? sets[p] : 0);
    read.push_back(p);
  }
  std::vector<QList<PlacedImageText>> texts = ocr_decoded(decoded, ocr_language, origins, decoded_sets);
  std::vector<std::optional<QList<PlacedImageText>>> results(pages.size());
  for (std::size_t k = 0; k < read.size(); ++k) results[read[k]] = std::move(texts[k]);
  return results;
}

namespace {

// Visits each image XObject that `resources` reaches (through the resources of Form XObjects
// too), each object once; false as soon as `visit` answers false, or at a form deeper than
// MAX_FORM_DEPTH.
template <typename Visit>
bool visit_images(QPDFObjectHandle resources, int depth, std::set<ObjectKey>& seen, const Visit& visit) {
  if (!resources.isDictionary()) return true;
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) return true;
  for (auto [name, xobject] : xobjects.ditems()) {
    if (!xobject.isStream()) continue;
    if (!seen.insert(xobj_identity(xobject)).second) continue;
    QPDFObjectHandle dict = xobject.getDict();
    const std::string subtype = dict.getKey("/Subtype").isName() ? dict.getKey("/Subtype").getName() : std::string();
    if (subtype == "/Image") {
      if (!visit(xobject)) return false;
    } else if (subtype == "/Form") {
      if (depth >= MAX_FORM_DEPTH) return false;
      QPDFObjectHandle own = dict.getKey("/Resources");
      if (own.isDictionary() && !visit_images(own, depth + 1, seen, visit)) return false;
    }
  }
  return true;
}

// visit_images over the page's resources, for a page whose content draws no inline image;
// false for any other page, and for resources that cannot be read.
template <typename Visit>
bool visit_page_images(QPDFObjectHandle page, const Visit& visit) {
  try {
    if (!inline_image_keywords(content_bytes(page)).empty()) return false;
    const std::optional<QPDFObjectHandle> resources = inherited_page_attribute(page, "/Resources");
    std::set<ObjectKey> seen;
    return !resources || visit_images(*resources, 0, seen, visit);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::optional<qint64> small_images_montage_area(QPDFObjectHandle page) {
  qint64 area = 0;
  const bool small = visit_page_images(page, [&](QPDFObjectHandle image) {
    QPDFObjectHandle dict = image.getDict();
    QPDFObjectHandle width = dict.getKey("/Width");
    QPDFObjectHandle height = dict.getKey("/Height");
    if (!width.isInteger() || !height.isInteger()) return false;
    const qint64 w = width.getIntValue();
    const qint64 h = height.getIntValue();
    if (w <= 0 || h <= 0 || w > SMALL_IMAGE_PIXELS || h > SMALL_IMAGE_PIXELS || w * h > SMALL_IMAGE_PIXELS) return false;
    if (w >= MIN_IMAGE_DIMENSION && h >= MIN_IMAGE_DIMENSION) area += (w + MONTAGE_MIN_GAP) * (h + MONTAGE_MIN_GAP);
    return true;
  });
  if (!small) return std::nullopt;
  return area;
}

bool holds_no_image_to_read(QPDFObjectHandle page) {
  const auto too_small = [](qint64 w, qint64 h) { return w < MIN_IMAGE_DIMENSION || h < MIN_IMAGE_DIMENSION; };
  return visit_page_images(page, [&](QPDFObjectHandle image) {
    QPDFObjectHandle dict = image.getDict();
    QPDFObjectHandle width = dict.getKey("/Width");
    QPDFObjectHandle height = dict.getKey("/Height");
    // An image its dictionary says is large enough is not decoded to learn that.
    if (width.isInteger() && height.isInteger() && !too_small(width.getIntValue(), height.getIntValue())) return false;
    try {
      const QImage decoded = decode_image_xobject(image);
      return too_small(decoded.width(), decoded.height());
    } catch (const std::exception&) {
      return false;  // the full search reports it
    }
  });
}

}  // namespace sablepage
