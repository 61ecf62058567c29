#include "sablepage/text/ocr/render.h"

#include "sablepage/_core/errors.h"
#include "sablepage/_core/objects.h"
#include "sablepage/_core/page.h"
#include "sablepage/forms/internal/flattener.h"
#include "sablepage/content/instructions.h"
#include "sablepage/images/codec.h"
#include "sablepage/workers/internal/child_process.h"
#include "sablepage/workers/pool.h"
#include "sablepage/workers/progress_deadline.h"
#include "sablepage/workers/serve.h"
#include "sablepage/text/extraction/miner_session.h"

#include <QCborMap>
#include <QLoggingCategory>
#include <QTransform>

#include <poppler-qt6.h>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <vector>


Q_LOGGING_CATEGORY(lcRender, "sablepage.text.render")

namespace sablepage {

namespace {

const char NO_PAGE_IMAGE[] = "Could not extract image from page for OCR";
const QString PDFTOPPM = QStringLiteral("pdftoppm");
// Generous: a large page at a high resolution takes seconds, never minutes (on an idle
// machine: the limit counts the tool's progress).
constexpr int PDFTOPPM_TIMEOUT_MS = 120'000;
// Open documents whose Poppler handle is kept; a preview shows a few documents at most.
constexpr std::size_t POPPLER_DOCUMENTS_KEPT = 4;

std::atomic<quint64> copies_made{0};
std::atomic<quint64> drawn_here{0};

void route_poppler_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    Poppler::setDebugErrorFunction([](const QString& message, const QVariant&) { qCDebug(lcRender) << message; },
                                   QVariant());
  });
}

std::unique_ptr<Poppler::Document> load_poppler(const QByteArray& bytes) {
  route_poppler_messages();
  std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
  if (!document || document->isLocked()) return nullptr;
  document->setRenderHint(Poppler::Document::Antialiasing);
  document->setRenderHint(Poppler::Document::TextAntialiasing);
  document->setRenderHint(Poppler::Document::HideAnnotations);
  return document;
}

// What ends a drawing early, handed to Poppler's abort query: its deadline, counted in the
// drawing thread's processor time once its wall time is up (so a busy machine slows a
// drawing and does not stop it), or the caller giving the render up.
struct Deadline {
  workers::ProgressDeadline timer;
  const RenderAbandoned& abandoned;
  bool passed = false;
  bool given_up = false;
};

bool drawing_ends(const QVariant& payload) {
  auto* deadline = static_cast<Deadline*>(payload.value<void*>());
  if (deadline->timer.has_expired()) deadline->passed = true;
  if (deadline->abandoned && deadline->abandoned()) deadline->given_up = true;
  return deadline->passed || deadline->given_up;
}

QImage draw(Poppler::Document& document, int index, int dpi, int deadline_ms, const RenderAbandoned& abandoned) {
  const std::unique_ptr<Poppler::Page> page(document.page(index));
  if (!page) return {};
  // Poppler asks on the thread that draws.
  Deadline deadline{workers::ProgressDeadline(std::chrono::milliseconds(deadline_ms), workers::thread_cpu_time), abandoned};
  ++drawn_here;
  QImage image = page->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr,
                                     drawing_ends, QVariant::fromValue(static_cast<void*>(&deadline)));
  if (deadline.given_up) throw RenderAbandonedError();
  if (deadline.passed) {
    throw OCRError(QStringLiteral("Drawing the page took longer than %1 seconds").arg(deadline_ms / 1000.0));
  }
  return image;
}

double declared_dimension(QPDFObjectHandle dict, const char* key, const char* abbreviation = nullptr) {
  QPDFObjectHandle value = dict.getKey(key);
  if (!value.isNumber() && abbreviation) value = dict.getKey(abbreviation);
  if (!value.isNumber()) return 0.0;
  const double v = value.getNumericValue();
  return std::isfinite(v) && v > 0 ? v : 0.0;
}

double image_pixels(QPDFObjectHandle dict, const char* width_abbreviation = nullptr,
                    const char* height_abbreviation = nullptr) {
  return declared_dimension(dict, "/Width", width_abbreviation) * declared_dimension(dict, "/Height", height_abbreviation);
}

// What the images that a page draws declare, each image object once: their pixels in total
// (soft masks included) and the first decoding parameters out of range.
struct DeclaredImages {
  double pixels = 0.0;
  std::optional<std::string> bad_parms;

  void add(QPDFObjectHandle dict, const char* width_abbreviation = nullptr, const char* height_abbreviation = nullptr) {
    pixels += image_pixels(dict, width_abbreviation, height_abbreviation);
    if (!bad_parms) bad_parms = out_of_range_decode_parms(dict);
  }
};

// The most tokens read between "BI" and "ID": no inline image dictionary needs more.
constexpr int MAX_IMAGE_DICTIONARY_TOKENS = 1024;

// The inline images of a page's or a Form's own content, read from every "BI" keyword of
// its bytes up to its "ID", whatever follows: viewers draw an image whose data has no end
// that a parser of the whole stream finds, and a "BI" that is no keyword (in a string, in
// image data) merely adds a dictionary that declares nothing, or a little more to count.
void add_inline_images(QPDFObjectHandle page_or_form, DeclaredImages& out) {
  std::string content;
  try {
    content = content_bytes(page_or_form);
  } catch (const std::exception&) {
    return;  // content that cannot be read draws no inline image either
  }
  Buffer buffer(reinterpret_cast<unsigned char*>(content.data()), content.size());
  auto input = std::make_shared<BufferInputSource>("content stream", &buffer, false);
  for (const std::size_t at : inline_image_keywords(content)) {
    input->seek(static_cast<qpdf_offset_t>(at + 2), SEEK_SET);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    for (int n = 0; n < MAX_IMAGE_DICTIONARY_TOKENS; ++n) {
      const QPDFTokenizer::Token token = tokenizer.readToken(input, "content stream", true);
      if (token.getType() == QPDFTokenizer::tt_eof || token.getType() == QPDFTokenizer::tt_bad) break;
      if (token.getType() != QPDFTokenizer::tt_word) continue;
      if (token.getValue() != "ID") break;  // an operator: this "BI" begins no image
      // The dictionary as the content parser reads it, given empty data.
      const auto dictionary_end = static_cast<std::size_t>(input->tell());
      const ContentInstructions image = parse_content_bytes(content.substr(at, dictionary_end - at) + " EI");
      if (image.size() == 1 && image.front().is_inline_image()) {
        out.add(inline_image_entries(image.front()), "/W", "/H");
      }
      break;
    }
  }
}

// The image XObjects that `resources` name, and the images of the Forms they name (their
// inline images too).
void add_resource_images(QPDFObjectHandle resources, std::set<QPDFObjGen>& seen, int depth, DeclaredImages& out) {
  QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
  if (!xobjects.isDictionary()) return;
  for (auto [name, xobject] : xobjects.ditems()) {
    if (!xobject.isStream() || !first_visit(seen, xobject)) continue;
    QPDFObjectHandle dict = xobject.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (subtype.isNameAndEquals("/Image")) {
      out.add(dict);
      QPDFObjectHandle mask = dict.getKey("/SMask");
      if (mask.isStream() && first_visit(seen, mask)) out.add(mask.getDict());
    } else if (subtype.isNameAndEquals("/Form") && depth < MAX_WALK_DEPTH) {
      add_inline_images(xobject, out);
      add_resource_images(form_resources(xobject, resources), seen, depth + 1, out);
    }
  }
}

DeclaredImages declared_images(QPDFObjectHandle page) {
  std::set<QPDFObjGen> seen;
  DeclaredImages out;
  if (const std::optional<QPDFObjectHandle> resources = inherited_page_attribute(page, "/Resources")) {
    add_resource_images(*resources, seen, 0, out);
  }
  add_inline_images(page, out);
  return out;
}

// One Poppler document per open document, for pages that render without a copy. A
// Poppler document must not draw two pages at once, hence the lock beside it. The last
// holder frees it under that lock too, so that the drawing another thread finished last is
// over, for every thread, before the document goes.
struct PopplerHandle {
  std::mutex mutex;
  std::unique_ptr<Poppler::Document> document;

  PopplerHandle() = default;
  PopplerHandle(const PopplerHandle&) = delete;
  PopplerHandle& operator=(const PopplerHandle&) = delete;
  ~PopplerHandle() {
    std::lock_guard lock(mutex);
    document.reset();
  }
};

struct KeptHandle {
  std::weak_ptr<Pdf> pdf;
  std::shared_ptr<PopplerHandle> handle;
};

std::mutex kept_mutex;
std::list<KeptHandle> kept;  // least recently used first

bool same_pdf(const std::weak_ptr<Pdf>& a, const PdfPtr& b) { return !a.owner_before(b) && !b.owner_before(a); }

// Moves the handles of documents that were closed or destroyed, and of `released`, into
// `gone`, and the documents looked at into `held`. Called under kept_mutex; the caller lets
// both go after it: a document or Poppler document freed under the lock could come back to it.
void take_released(const Pdf* released, std::list<KeptHandle>& gone, std::vector<PdfPtr>& held) {
  for (auto it = kept.begin(); it != kept.end();) {
    PdfPtr alive = it->pdf.lock();
    const auto next = std::next(it);
    if (!alive || alive->is_closed() || alive.get() == released) gone.splice(gone.end(), kept, it);
    if (alive) held.push_back(std::move(alive));
    it = next;
  }
}

std::shared_ptr<PopplerHandle> poppler_for(const Page& page) {
  const PdfPtr& pdf = page.pikepdf_pdf();
  std::list<KeptHandle> gone;
  std::vector<PdfPtr> held;
  {
    std::lock_guard lock(kept_mutex);
    take_released(nullptr, gone, held);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (!same_pdf(it->pdf, pdf)) continue;
      kept.splice(kept.end(), kept, it);
      return kept.back().handle;
    }
  }
  // The bytes of the document's cache of parsed pages: the file as it was read (or the
  // decrypted copy of an encrypted file), or one serialisation shared with text extraction.
  auto handle = std::make_shared<PopplerHandle>();
  handle->document = load_poppler(page.miner_session()->data());
  if (!handle->document) return nullptr;
  std::lock_guard lock(kept_mutex);
  kept.push_back(KeptHandle{pdf, handle});
  // The oldest are freed after the lock (in `gone`): freeing takes a while.
  while (kept.size() > POPPLER_DOCUMENTS_KEPT) gone.splice(gone.end(), kept, kept.begin());
  return handle;
}

}  // namespace

void release_poppler_document(const Pdf* pdf) {
  std::list<KeptHandle> gone;
  std::vector<PdfPtr> held;
  std::lock_guard lock(kept_mutex);
  take_released(pdf, gone, held);
}

// Defined here, above both caches that hold a document: the parsed pages that the renderer
// reads its bytes from, then the renderer's own Poppler document.
void release_pdf(const Pdf* pdf) {
  release_sessions(pdf);  // what it forgot is destroyed here, before the renderer's document
  release_poppler_document(pdf);
}

std::shared_ptr<void> release_pdf_keeping_caches(const Pdf* pdf) {
  std::shared_ptr<void> caches = release_sessions(pdf);
  release_poppler_document(pdf);
  return caches;
}

namespace {

// Whether a render of `page` must go through its one-page copy rather than the whole
// document's bytes.
bool needs_render_copy(const Page& page) {
  const PdfPtr& pdf = page.pikepdf_pdf();
  if (!pdf || pdf->is_closed() || is_dirty(pdf.get())) return true;
  // Poppler reads an integer /Rotate only; the copy writes a real one (90.0) as an integer.
  if (const std::optional<QPDFObjectHandle> rotate = inherited_page_attribute(page.pikepdf_page(), "/Rotate")) {
    if (!QPDFObjectHandle(*rotate).isInteger()) return true;
  }
  // Poppler draws the CropBox; only the copy can widen it to the MediaBox.
  if (const std::optional<QPDFObjectHandle> crop = inherited_page_attribute(page.pikepdf_page(), "/CropBox")) {
    const std::optional<Box4> box = read_box(*crop);
    if (!box || Rect(box->x0, box->y0, box->x1, box->y1) != page.rect()) return true;
  }
  return false;
}

QSizeF displayed_size_points(const Page& page) {
  const Rect rect = page.rect();
  const int rotation = page.rotation();
  const bool quarter_turn = rotation == 90 || rotation == 270;
  return quarter_turn ? QSizeF(rect.height(), rect.width()) : QSizeF(rect.width(), rect.height());
}

// A value of the source document, made part of `dst`: indirect objects are copied with
// what they reference, direct containers rebuilt around their copied members.
QPDFObjectHandle import_value(QPDF& dst, QPDFObjectHandle value, int depth = 0) {
  if (value.isIndirect()) return dst.copyForeignObject(value);
  if (depth > MAX_WALK_DEPTH) return QPDFObjectHandle::newNull();
  if (value.isDictionary()) {
    QPDFObjectHandle out = QPDFObjectHandle::newDictionary();
    for (const auto& [key, item] : value.ditems()) out.replaceKey(key, import_value(dst, item, depth + 1));
    return out;
  }
  if (value.isArray()) {
    QPDFObjectHandle out = QPDFObjectHandle::newArray();
    for (const QPDFObjectHandle& item : value.aitems()) out.appendItem(import_value(dst, item, depth + 1));
    return out;
  }
  return value.shallowCopy();
}

// A document whose form dictionary cannot be read has no fields to draw.
bool pdf_has_form_fields(QPDF& pdf) {
  try {
    return pdf_needs_form_flatten(pdf);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::optional<int> renderer_page_count(const QByteArray& bytes) {
  const std::unique_ptr<Poppler::Document> document = load_poppler(bytes);
  if (!document) return std::nullopt;
  return document->numPages();
}

double declared_image_pixels(QPDFObjectHandle page) { return declared_images(page).pixels; }

bool renders_form_fields(const Page& page) {
  QPDF* owner = page.pikepdf_page().getOwningQPDF();
  return owner && pdf_has_form_fields(*owner);
}

quint64 render_copies_made() { return copies_made.load(); }

quint64 pages_drawn_here() { return drawn_here.load(); }

void normalize_render_boxes(QPDFObjectHandle src_page, QPDF& dst_pdf) {
  QPDFObjectHandle page = dst_pdf.getAllPages().at(0);
  const std::optional<QPDFObjectHandle> media = inherited_page_attribute(src_page, "/MediaBox");
  const std::optional<Box4> box = media ? read_box(*media) : std::nullopt;
  // A page without a usable MediaBox is drawn as US Letter, as Page::rect() reports it.
  const Box4 values = box.value_or(Box4{0, 0, 612, 792});
  QPDFObjectHandle array = QPDFObjectHandle::newArray();
  for (double v : {values.x0, values.y0, values.x1, values.y1}) array.appendItem(QPDFObjectHandle::newReal(v, 6));
  page.replaceKey("/MediaBox", array);
  for (const char* key : {"/CropBox", "/ArtBox", "/BleedBox", "/TrimBox"}) {
    if (page.hasKey(key)) page.removeKey(key);
  }
  // The turn of a real /Rotate, as Page::rotation() reads it, written as an integer.
  if (QPDFObjectHandle rotate = page.getKey("/Rotate"); rotate.isNumber() && !rotate.isInteger()) {
    const double value = rotate.getNumericValue();
    const long long degrees = std::isfinite(value) && std::abs(value) < 1e15 ? static_cast<long long>(value) : 0;
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(((degrees % 360) + 360) % 360));
  }
}

QByteArray page_to_single_pdf_bytes(QPDFObjectHandle page, bool flatten_forms) {
  QPDF* source = page.getOwningQPDF();
  if (!source) throw SablepageError("Page does not belong to a document");
  ++copies_made;
  const bool flatten = flatten_forms && pdf_has_form_fields(*source);

  std::shared_ptr<QPDF> copy_pdf = QPDF::create();
  copy_pdf->emptyPDF();
  // Copying a page object leaves its /Parent and other pages behind.
  QPDFObjectHandle copy = copy_pdf->copyForeignObject(page);
  for (const char* key : {"/Resources", "/Rotate"}) {
    if (copy.hasKey(key)) continue;
    if (const std::optional<QPDFObjectHandle> inherited = inherited_page_attribute(page, key)) {
      copy.replaceKey(key, import_value(*copy_pdf, *inherited));
    }
  }
  QPDFPageDocumentHelper(*copy_pdf).addPage(QPDFPageObjectHelper(copy), false);
  normalize_render_boxes(page, *copy_pdf);
  if (flatten) flatten_page_forms(*copy_pdf, 0);

  return serialise_pdf(*copy_pdf);  // a new, unencrypted document
}

std::optional<QImage> render_with_poppler(const Page& page, int dpi, int deadline_ms,
                                          const RenderAbandoned& abandoned) {
  try {
    QImage image;
    if (needs_render_copy(page)) {
      // Poppler draws form widgets itself, so its copy needs no flattening.
      const std::unique_ptr<Poppler::Document> document =
          load_poppler(page_to_single_pdf_bytes(page.pikepdf_page(), false));
      if (document) image = draw(*document, 0, dpi, deadline_ms, abandoned);
    } else if (const std::shared_ptr<PopplerHandle> handle = poppler_for(page)) {
      std::lock_guard lock(handle->mutex);
      image = draw(*handle->document, page.number(), dpi, deadline_ms, abandoned);
    }
    if (!image.isNull()) return image;
    qCDebug(lcRender) << "Poppler drew nothing for page" << page.number();
  } catch (const OCRError&) {
    throw;
  } catch (const RenderAbandonedError&) {
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcRender) << "Poppler could not render page" << page.number() << ":" << e.what();
  }
  return std::nullopt;
}

namespace {

// How long an idle render worker waits for the next render: the pages of a document are
// drawn one after another, each by the worker the last one left.
constexpr std::chrono::milliseconds RENDER_WORKER_KEEP_WARM{30'000};

const QString TASK_ERROR = QStringLiteral("error");
const QString IMAGE_WIDTH = QStringLiteral("width");
const QString IMAGE_HEIGHT = QStringLiteral("height");
const QString IMAGE_FORMAT = QStringLiteral("format");
const QString IMAGE_STRIDE = QStringLiteral("stride");
const QString IMAGE_DATA = QStringLiteral("data");

bool is_sent_format(qint64 format) {
  switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_Grayscale8: return true;
    default: return false;
  }
}

QCborValue image_to_cbor(QImage image) {
  if (!is_sent_format(image.format())) image = image.convertToFormat(QImage::Format_RGB32);
  QCborMap out;
  out.insert(IMAGE_WIDTH, image.width());
  out.insert(IMAGE_HEIGHT, image.height());
  out.insert(IMAGE_FORMAT, int(image.format()));
  out.insert(IMAGE_STRIDE, qint64(image.bytesPerLine()));
  out.insert(IMAGE_DATA, QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
  return out;
}

// The image of a render task's result, checked against what it claims before use.
QImage image_from_cbor(const QCborMap& record) {
  const qint64 width = record.value(IMAGE_WIDTH).toInteger(-1);
  const qint64 height = record.value(IMAGE_HEIGHT).toInteger(-1);
  const qint64 format = record.value(IMAGE_FORMAT).toInteger(-1);
  const qint64 stride = record.value(IMAGE_STRIDE).toInteger(-1);
  const QByteArray data = record.value(IMAGE_DATA).toByteArray();
  if (width <= 0 || height <= 0 || width * height > MAX_RENDER_PIXELS || !is_sent_format(format)) {
    throw std::runtime_error("The render worker returned a malformed image");
  }
  QImage image(static_cast<int>(width), static_cast<int>(height), static_cast<QImage::Format>(format));
  if (image.isNull() || image.bytesPerLine() != stride || data.size() != stride * height) {
    throw std::runtime_error("The render worker returned a malformed image");
  }
  std::memcpy(image.bits(), data.constData(), std::size_t(data.size()));
  return image;
}

// RENDER_PAGE_TASK: the one-page document `payload` drawn at args' dpi, stopping between
// operators at args' deadline.
QCborValue render_page_task(const QCborValue& args, const QByteArray& payload) {
  const qint64 dpi = args[QStringLiteral("dpi")].toInteger(0);
  const qint64 deadline_ms = args[QStringLiteral("deadline_ms")].toInteger(0);
  if (dpi <= 0 || dpi > 100'000 || deadline_ms <= 0 || deadline_ms > INT_MAX) {
    throw std::invalid_argument("bad render arguments");
  }
  const std::unique_ptr<Poppler::Document> document = load_poppler(payload);
  if (!document) return QCborValue();
  try {
    const QImage image = draw(*document, 0, int(dpi), int(deadline_ms), {});
    return image.isNull() ? QCborValue() : image_to_cbor(image);
  } catch (const OCRError& e) {
    QCborMap out;
    out.insert(TASK_ERROR, QString::fromUtf8(e.what()));
    return out;
  }
}

}  // namespace

void register_render_tasks(workers::TaskRegistry& registry) {
  registry.add(QString::fromLatin1(RENDER_PAGE_TASK),
               [](const QCborValue& args, const QByteArray& payload, const auto&...) {
                 return render_page_task(args, payload);
               });
}

std::optional<QImage> render_in_worker(const Page& page, int dpi, int deadline_ms) {
  if (!workers::default_worker_program()) return render_with_poppler(page, dpi, deadline_ms);
  QCborMap args;
  args.insert(QStringLiteral("dpi"), dpi);
  args.insert(QStringLiteral("deadline_ms"), deadline_ms);
  QCborValue result;
  try {
    const QByteArray copy = page_to_single_pdf_bytes(page.pikepdf_page(), false);
    workers::WorkerPool pool(1, std::nullopt, RENDER_WORKER_KEEP_WARM);
    const workers::TaskOptions options{std::chrono::milliseconds(deadline_ms) +
                                       std::chrono::milliseconds(RENDER_KILL_MARGIN_MS)};
    const workers::TaskFuture task = pool.submit(QString::fromLatin1(RENDER_PAGE_TASK), args, copy, options);
    pool.close(false);
    result = task.result();
  } catch (const workers::WorkerTaskError& e) {
    switch (e.kind()) {
      case workers::WorkerTaskError::Kind::TimedOut:
        throw OCRError(QStringLiteral("Drawing the page took longer than %1 seconds; its renderer was stopped")
                           .arg(deadline_ms / 1000.0));
      default:
        // A worker that could not start or crashed: the next renderer, pdftoppm, is a child
        // process too. Nothing draws here, where a drawing stuck in one operator could not
        // be stopped.
        qCDebug(lcRender) << "The render worker failed on page" << page.number() << ":" << e.what();
        return std::nullopt;
    }
  } catch (const workers::WorkerPoolError& e) {
    qCDebug(lcRender) << "No render worker for page" << page.number() << ":" << e.what();
    return std::nullopt;
  }
  if (!result.isMap()) return std::nullopt;  // Poppler drew nothing
  const QCborMap record = result.toMap();
  if (record.contains(TASK_ERROR)) throw OCRError(record.value(TASK_ERROR).toString());
  return image_from_cbor(record);
}

std::optional<QImage> render_with_pdftoppm(const Page& page, int dpi) {
  if (!program_exists(PDFTOPPM)) return std::nullopt;
  // The tool hides widgets along with the other annotations: their appearances are drawn
  // into the copy's content instead.
  const QByteArray pdf = page_to_single_pdf_bytes(page.pikepdf_page(), true);
  const QStringList args{QStringLiteral("-r"),   QString::number(dpi), QStringLiteral("-f"),
                         QStringLiteral("1"),    QStringLiteral("-l"), QStringLiteral("1"),
                         QStringLiteral("-hide-annotations"), QStringLiteral("-")};
  ChildRun run;
  try {
    run = run_child(PDFTOPPM, args, pdf, PDFTOPPM_TIMEOUT_MS);
  } catch (const ChildProcessError& e) {
    if (e.kind() == ChildProcessError::Kind::NotFound) return std::nullopt;
    throw;
  }
  if (!run.succeeded()) throw std::runtime_error(("pdftoppm failed: " + run.failure_text()).toStdString());
  QImage image;
  if (!image.loadFromData(run.out, "PPM") || image.isNull()) throw std::runtime_error("pdftoppm returned no image");
  return image;
}

std::optional<QImage> whole_page_image(const Page& page, int dpi) {
  try {
    QPDFObjectHandle dict = page.pikepdf_page();
    if (page.rotation() != 0) return std::nullopt;
    // Annotations (widgets above all) would be drawn over the image.
    if (QPDFObjectHandle annots = dict.getKey("/Annots"); annots.isArray() && annots.getArrayNItems() > 0) {
      return std::nullopt;
    }
    const Rect box = page.rect();
    const double width_px = box.width() * dpi / 72.0;
    const double height_px = box.height() * dpi / 72.0;
    if (std::abs(width_px - std::round(width_px)) > 1e-6 || std::abs(height_px - std::round(height_px)) > 1e-6) {
      return std::nullopt;
    }
    // Exactly: [q] <width> 0 0 <height> <x0> <y0> cm /Name Do [Q].
    ContentInstructions content = parse_content(dict);
    if (content.size() == 4 && content.front().op == "q" && content.back().op == "Q") {
      content = ContentInstructions(content.begin() + 1, content.end() - 1);
    }
    if (content.size() != 2 || content[0].op != "cm" || content[0].operands.size() != 6 || content[1].op != "Do" ||
        content[1].operands.size() != 1 || !content[1].operands[0].isName()) {
      return std::nullopt;
    }
    const double expected[6] = {box.width(), 0, 0, box.height(), box.x0(), box.y0()};
    for (int i = 0; i < 6; ++i) {
      QPDFObjectHandle value = content[0].operands[static_cast<size_t>(i)];
      if (!value.isNumber() || std::abs(value.getNumericValue() - expected[i]) > 1e-6) return std::nullopt;
    }
    std::optional<QPDFObjectHandle> resources = inherited_page_attribute(dict, "/Resources");
    if (!resources || !resources->isDictionary()) return std::nullopt;
    QPDFObjectHandle xobjects = resources->getKey("/XObject");
    if (!xobjects.isDictionary()) return std::nullopt;
    QPDFObjectHandle image = xobjects.getKey(content[1].operands[0].getName());
    if (!image.isStream()) return std::nullopt;
    // An opaque 8-bit grey or RGB image with no decoding of its own: its samples are the
    // pixels that a renderer would draw.
    QPDFObjectHandle image_dict = image.getDict();
    QPDFObjectHandle colour_space = image_dict.getKey("/ColorSpace");
    if (image_dict.getKey("/Subtype").unparse() != "/Image" || !image_dict.getKey("/Width").isInteger() ||
        !image_dict.getKey("/Height").isInteger() || image_dict.getKey("/Width").getIntValue() != std::lround(width_px) ||
        image_dict.getKey("/Height").getIntValue() != std::lround(height_px) ||
        !image_dict.getKey("/BitsPerComponent").isInteger() || image_dict.getKey("/BitsPerComponent").getIntValue() != 8 ||
        !colour_space.isName() || (colour_space.getName() != "/DeviceGray" && colour_space.getName() != "/DeviceRGB")) {
      return std::nullopt;
    }
    for (const char* key : {"/Decode", "/SMask", "/Mask", "/ImageMask", "/SMaskInData"}) {
      if (image_dict.hasKey(key)) return std::nullopt;
    }
    QImage pixels = decode_image_xobject(image);
    if (pixels.width() != std::lround(width_px) || pixels.height() != std::lround(height_px) || pixels.hasAlphaChannel()) {
      return std::nullopt;
    }
    return pixels;
  } catch (const std::exception&) {
    return std::nullopt;  // the renderers will say what is wrong with the page
  }
}

QImage extract_page_image(QPDFObjectHandle page, int /*dpi*/) {
  QPDFObjectHandle resources = page.getKey("/Resources");
  QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
  if (xobjects.isDictionary()) {
    for (auto [name, xobject] : xobjects.ditems()) {  // ascending by name
      if (!xobject.isStream() || xobject.getDict().getKey("/Subtype").unparse() != "/Image") continue;
      try {
        QImage image = decode_image_xobject(xobject);
        if (image.width() > 0 && image.height() > 0) return image;
      } catch (const std::exception&) {
        // An image that cannot be decoded is passed over for the next one.
      }
    }
  }
  throw OCRError(NO_PAGE_IMAGE);
}

namespace {

// The page through the renderers that draw it (the plain scan's own image first), after the
// checks that refuse a page; nothing when none of them could draw it.
std::optional<QImage> drawn_page(const Page& page, int dpi, const RenderAbandoned& abandoned) {
  if (dpi <= 0) throw OCRError(QStringLiteral("Cannot render a page at %1 dpi").arg(dpi));
  const QSizeF size = displayed_size_points(page);
  const double pixels = std::ceil(size.width() * dpi / 72.0) * std::ceil(size.height() * dpi / 72.0);
  if (pixels > double(MAX_RENDER_PIXELS)) {
    throw OCRError(QStringLiteral("Page %1 is too large to render at %2 dpi: %3 megapixels exceed the limit of %4")
                       .arg(page.number())
                       .arg(dpi)
                       .arg(pixels / 1e6, 0, 'f', 0)
                       .arg(double(MAX_RENDER_PIXELS) / 1e6, 0, 'f', 0));
  }
  const DeclaredImages images = declared_images(page.pikepdf_page());
  if (images.pixels > MAX_RENDER_IMAGE_PIXELS) {
    throw OCRError(QStringLiteral("Page %1 was not drawn: its images declare %2 megapixels, more than the limit of %3")
                       .arg(page.number() + 1)
                       .arg(images.pixels / 1e6, 0, 'f', 0)
                       .arg(MAX_RENDER_IMAGE_PIXELS / 1e6, 0, 'f', 0));
  }
  if (images.bad_parms) {
    throw OCRError(QStringLiteral("Page %1 was not drawn: an image declares decoding parameters out of range (%2)")
                       .arg(page.number() + 1)
                       .arg(QString::fromStdString(*images.bad_parms)));
  }
  if (std::optional<QImage> image = whole_page_image(page, dpi)) return image;
  // Only a render that nobody may give up goes to a worker: the preview's renders, which are
  // given up at every scroll, stay here.
  std::optional<QImage> drawn = abandoned ? render_with_poppler(page, dpi, RENDER_DEADLINE_MS, abandoned)
                                          : render_in_worker(page, dpi, RENDER_DEADLINE_MS);
  if (drawn) return drawn;
  return render_with_pdftoppm(page, dpi);
}

}  // namespace

QImage draw_page(const Page& page, int dpi) {
  if (std::optional<QImage> image = drawn_page(page, dpi, {})) return *image;
  throw OCRError(QStringLiteral("No renderer could draw page %1").arg(page.number() + 1));
}

QImage render_page_to_image(const Page& page, int dpi, const RenderAbandoned& abandoned) {
  if (std::optional<QImage> image = drawn_page(page, dpi, abandoned)) return *image;
  // The stored image is not drawn by a renderer, so the page's turn is applied here: every
  // raster of the chain shows the page as displayed.
  QImage image = extract_page_image(page.pikepdf_page(), dpi);
  const int rotation = page.rotation();
  if (rotation % 90 == 0 && rotation != 0) image = image.transformed(QTransform().rotate(rotation));
  return image;
}

}  // namespace sablepage
