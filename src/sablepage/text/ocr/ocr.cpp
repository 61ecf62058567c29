#include "sablepage/text/ocr/ocr.h"

#include "sablepage/_core/errors.h"
#include "sablepage/_core/objects.h"
#include "sablepage/_core/page.h"
#include "sablepage/content/instructions.h"
#include "sablepage/workers/internal/child_process.h"
#include "sablepage/text/ocr/internal/lru_cache.h"
#include "sablepage/text/ocr/render.h"
#include "sablepage/workers/pool.h"
#include "textutil/regex.h"
#include "textutil/text.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageWriter>
#include <QtEndian>
#include <QLoggingCategory>
#include <QPainter>

#include <qpdf/Buffer.hh>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

Q_LOGGING_CATEGORY(lcOcr, "sablepage.text.ocr")

namespace sablepage {

namespace {

const char NOT_INSTALLED[] =
    "Tesseract is not installed. Install via: brew install tesseract (macOS) or "
    "sudo apt-get install tesseract-ocr (Linux)";

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

TesseractSettings& settings_store() {
  static TesseractSettings s;
  return s;
}

// Runs of the OCR program in progress in this process.
std::atomic<int> active_runs{0};
// Runs of the OCR program this process has made, and how many of them were second readings
// of an image whose upright reading looked like noise.
std::atomic<int> program_runs{0};
std::atomic<int> orientation_reads{0};
std::atomic<int> resolution_reads{0};

struct ActiveRun {
  ActiveRun() { ++active_runs; }
  ~ActiveRun() { --active_runs; }
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;
};

// zlib's fastest level (Qt's PNG quality 89): a scanned page compresses about 40 times, for
// a seventh of the time the OCR program saves in reading it.
constexpr int PNG_QUALITY = 89;

// A PNG without its "pHYs" chunk: the image's pixel size says nothing then, as a netpbm
// image says nothing, so the OCR program takes the resolution it is given or its default.
QByteArray without_resolution(const QByteArray& png) {
  constexpr qsizetype SIGNATURE = 8;
  QByteArray out = png.left(SIGNATURE);
  for (qsizetype at = SIGNATURE; at + 12 <= png.size();) {
    const auto length = qFromBigEndian<quint32>(png.constData() + at);
    const qsizetype chunk = 12 + static_cast<qsizetype>(length);
    if (at + chunk > png.size()) return png;  // not as written: left as it is
    if (png.mid(at + 4, 4) != "pHYs") out += png.mid(at, chunk);
    at += chunk;
  }
  return out;
}

}  // namespace

QByteArray ocr_program_input(const QImage& source) {
  QImage image = source;
  if (image.hasAlphaChannel()) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    image = flat;
  }
  const QImage::Format format = image.format();
  const bool grey = format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16 ||
                    format == QImage::Format_Mono || format == QImage::Format_MonoLSB || image.allGray();
  image = image.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setQuality(PNG_QUALITY);
  if (!writer.write(image)) throw OCRError(QStringLiteral("Tesseract failed: the image could not be handed over (") +
                                           writer.errorString() + QLatin1Char(')'));
  return without_resolution(png);
}

namespace {

// One run of the OCR program over `image`; its standard output.
QByteArray run_ocr_program(const QImage& image, const QString& language, const QStringList& extra_args) {
  check_ocr_language(language);
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) throw OCRError("Tesseract failed: empty image");
  const TesseractSettings settings = tesseract_settings();
  QStringList args{QStringLiteral("stdin"), QStringLiteral("stdout"), QStringLiteral("-l"), language};
  args += extra_args;

  const QByteArray input = ocr_program_input(image);
  ActiveRun run_guard;
  ++program_runs;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Side by side with another run of this process, or with the workers of a pool.
  const bool side_by_side = active_runs.load() > 1 || workers::running_pools() > 0;
  if (side_by_side && !environment.contains(QStringLiteral("OMP_THREAD_LIMIT"))) {
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  }
  ChildRun run;
  try {
    run = run_child(settings.program, args, input, settings.timeout_ms, environment);
  } catch (const ChildProcessError& e) {
    if (e.kind() == ChildProcessError::Kind::NotFound) throw OCRError(NOT_INSTALLED);
    throw OCRError(QStringLiteral("Tesseract failed: ") + QString::fromStdString(e.what()));
  }
  if (!run.succeeded()) throw OCRError(QStringLiteral("Tesseract failed: ") + run.failure_text());
  return run.out;
}

QStringList word_table_args(int dpi) { return {QStringLiteral("--dpi"), QString::number(dpi), QStringLiteral("tsv")}; }

// Whether the OCR program in use has the orientation and script detection data ("osd"),
// asked once per program and data directory in this process.
bool orientation_data_available() {
  static std::mutex mutex;
  static std::map<QString, bool> known;
  const TesseractSettings settings = tesseract_settings();
  const QString key = settings.program + QLatin1Char('\n') + qEnvironmentVariable("TESSDATA_PREFIX");
  {
    std::lock_guard lock(mutex);
    if (const auto it = known.find(key); it != known.end()) return it->second;
  }
  bool available = false;
  try {
    const ChildRun run = run_child(settings.program, {QStringLiteral("--list-langs")}, {}, settings.timeout_ms);
    for (const QByteArray& line : (run.out + '\n' + run.err).split('\n')) {
      if (line.trimmed() == "osd") available = true;
    }
  } catch (const ChildProcessError&) {
    // The recognition that follows reports a missing or broken program; read upright here.
  }
  std::lock_guard lock(mutex);
  known[key] = available;
  return available;
}

// The direction the lines of a reading run in on the image, from the order of neighbouring
// words on each of its lines (the most common one; counter-clockwise degrees in the image's
// frame, as TextSpan::angle).
int writing_angle(const std::map<std::tuple<int, int, int>, QList<TextSpan>>& lines) {
  std::map<int, int> votes;
  for (const auto& [key, words] : lines) {
    for (qsizetype i = 1; i < words.size(); ++i) {
      const Rect& a = words[i - 1].rect;
      const Rect& b = words[i].rect;
      const double dx = (b.x0() + b.x1() - a.x0() - a.x1()) / 2;
      const double dy = (b.y0() + b.y1() - a.y0() - a.y1()) / 2;
      const int angle = std::abs(dx) >= std::abs(dy) ? (dx >= 0 ? 0 : 180) : (dy < 0 ? 90 : 270);
      ++votes[angle];
    }
  }
  int angle = 0;
  int most = 0;
  for (const auto& [a, n] : votes) {
    if (n > most) {
      angle = a;
      most = n;
    }
  }
  return angle;
}

// The reading's direction put on every span of a reading that is not upright; each spacer is
// then made the gap between its two words along that direction.
void set_writing_direction(TextBox& box, int angle) {
  if (angle == 0) return;
  for (TextLine& line : box.lines) {
    for (qsizetype i = 0; i < line.spans.size(); ++i) {
      line.spans[i].angle = angle;
      if (i % 2 == 0) continue;
      const Rect& p = line.spans[i - 1].rect;
      const Rect& n = line.spans[i + 1].rect;
      switch (angle) {
        case 180: line.spans[i].rect = Rect(n.x1(), n.y0(), p.x0(), n.y1()); break;
        case 90: line.spans[i].rect = Rect(n.x0(), n.y1(), n.x1(), p.y0()); break;
        default: line.spans[i].rect = Rect(n.x0(), p.y1(), n.x1(), n.y0()); break;
      }
    }
  }
}

// --- word table ---

bool is_ascii_digit(QChar c) { return c >= u'0' && c <= u'9'; }

int column_of(const QStringList& header, const char* name) {
  const int index = static_cast<int>(header.indexOf(QLatin1String(name)));
  if (index < 0) throw OCRError(QStringLiteral("Tesseract failed: its word table has no %1 column").arg(name));
  return index;
}

QString field_at(const QStringList& fields, int column) { return column < fields.size() ? fields[column] : QString(); }

[[noreturn]] void unreadable_number(const QString& text) {
  throw OCRError(QStringLiteral("Tesseract failed: unreadable number %1 in its word table").arg(textutil::repr(text)));
}

int int_at(const QStringList& fields, int column) {
  bool ok = false;
  const int value = field_at(fields, column).toInt(&ok);
  if (!ok) unreadable_number(field_at(fields, column));
  return value;
}

double double_at(const QStringList& fields, int column) {
  bool ok = false;
  const double value = field_at(fields, column).toDouble(&ok);
  if (!ok) unreadable_number(field_at(fields, column));
  return value;
}

// --- page OCR cache ---

LruCache<TextBox>& page_cache() {
  static LruCache<TextBox> cache(OCR_CACHE_MAX_SIZE);
  return cache;
}

void add_piece(QCryptographicHash& hash, bool& first, const QByteArray& piece) {
  if (!first) hash.addData(QByteArrayView("\0", 1));
  first = false;
  hash.addData(piece);
}

// The stored (still encoded) bytes of every stream under `object`, following dictionaries
// and arrays but never a page-tree or field-tree link (/Parent, /P, /Kids), so that the walk
// stays within what one page draws. Each indirect object is read once.
void add_stream_bytes(QCryptographicHash& hash, QPDFObjectHandle object, int depth, std::set<QPDFObjGen>& seen) {
  if (depth > MAX_WALK_DEPTH || !first_visit(seen, object)) return;
  if (object.isStream()) {
    try {
      const std::shared_ptr<Buffer> data = object.getRawStreamData();
      hash.addData(QByteArrayView(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize())));
    } catch (const std::exception&) {
      // An unreadable stream renders as nothing; its dictionary still tells it apart.
    }
    hash.addData(QByteArray::fromStdString(object.getDict().unparse()));
    object = object.getDict();
  }
  if (object.isDictionary()) {
    for (const auto& [key, value] : object.ditems()) {
      if (key == "/Parent" || key == "/P" || key == "/Kids") continue;
      add_stream_bytes(hash, value, depth + 1, seen);
    }
  } else if (object.isArray()) {
    for (const QPDFObjectHandle& item : object.aitems()) add_stream_bytes(hash, item, depth + 1, seen);
  }
}

QByteArray page_fingerprint_digest(const Page& page) {
  QPDFObjectHandle dict = page.pikepdf_page();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  bool first = true;
  add_piece(hash, first, QStringLiteral("page:%1").arg(page.number()).toUtf8());
  if (dict.hasKey("/Contents")) {
    // Every content stream's data, not the references to them: two documents can hold
    // different content under the same object numbers.
    QByteArray contents;
    try {
      contents = QByteArray::fromStdString(content_bytes(dict));
    } catch (const std::exception&) {
      contents = QByteArray::fromStdString(dict.getKey("/Contents").unparseResolved());
    }
    add_piece(hash, first, contents);
  }
  for (const char* key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"}) {
    if (!dict.hasKey(key)) continue;
    add_piece(hash, first, QByteArray(key) + ':' + QByteArray::fromStdString(dict.getKey(key).unparseResolved()));
  }
  // What the references above point at: scanned pages of different documents often share
  // their content stream and resource names while their images differ.
  std::set<QPDFObjGen> seen;
  if (std::optional<QPDFObjectHandle> resources = inherited_page_attribute(dict, "/Resources");
      resources && resources->isDictionary()) {
    add_piece(hash, first, QByteArrayLiteral("xobjects"));
    add_stream_bytes(hash, resources->getKey("/XObject"), 0, seen);
  }
  if (renders_form_fields(page) && dict.getKey("/Annots").isArray()) {
    add_piece(hash, first, QByteArrayLiteral("annots"));
    for (QPDFObjectHandle annot : dict.getKey("/Annots").aitems()) {
      if (!annot.isDictionary()) continue;
      hash.addData(QByteArray::fromStdString(annot.getKey("/Rect").unparseResolved()));
      hash.addData(QByteArray::fromStdString(annot.getKey("/V").unparseResolved()));
      add_stream_bytes(hash, annot.getKey("/AP"), 0, seen);
    }
  }
  return hash.result();
}

}  // namespace

// --- settings and checks ---

void configure_tesseract(const TesseractSettings& settings) {
  std::lock_guard lock(settings_mutex());
  settings_store() = settings;
}

TesseractSettings tesseract_settings() {
  std::lock_guard lock(settings_mutex());
  return settings_store();
}

void check_ocr_language(const QString& language) {
  static const textutil::Regex LANGUAGE(QStringLiteral("[A-Za-z0-9_]+(?:\\+[A-Za-z0-9_]+)*"));
  if (!LANGUAGE.full_match(language)) {
    throw OCRError(QStringLiteral("Invalid OCR language %1: expected language codes such as eng or eng+deu")
                       .arg(textutil::repr(language)));
  }
}

void check_ocr_dpi(int dpi) {
  if (dpi < MIN_OCR_DPI || dpi > MAX_OCR_DPI) {
    throw OCRError(
        QStringLiteral("Invalid OCR resolution %1 dpi: it must lie between %2 and %3").arg(dpi).arg(MIN_OCR_DPI).arg(MAX_OCR_DPI));
  }
}

// --- recognition ---

TextBox text_box_from_tsv(const QByteArray& tsv) { return reading_from_tsv(tsv).box; }

OcrReading reading_from_tsv(const QByteArray& tsv) {
  QList<QByteArray> rows = tsv.split('\n');
  while (!rows.isEmpty() && rows.back().trimmed().isEmpty()) rows.removeLast();
  if (rows.isEmpty()) return {};
  const QStringList header = QString::fromUtf8(rows.front()).trimmed().split(QLatin1Char('\t'));
  const int text_col = column_of(header, "text");
  const int left_col = column_of(header, "left");
  const int top_col = column_of(header, "top");
  const int width_col = column_of(header, "width");
  const int height_col = column_of(header, "height");
  const int block_col = column_of(header, "block_num");
  const int line_col = column_of(header, "line_num");
  const int conf_col = static_cast<int>(header.indexOf(QLatin1String("conf")));

  OcrReading reading;
  double confidence_sum = 0;
  std::map<std::pair<int, int>, QList<TextSpan>> lines;
  // Line numbers start again in every paragraph: the direction is read from the words of
  // one line of one paragraph (a block of one-line paragraphs is not a line running down).
  const int paragraph_col = static_cast<int>(header.indexOf(QLatin1String("par_num")));
  std::map<std::tuple<int, int, int>, QList<TextSpan>> paragraph_lines;
  for (qsizetype i = 1; i < rows.size(); ++i) {
    QByteArray row = rows[i];
    if (row.endsWith('\r')) row.chop(1);
    const QStringList fields = QString::fromUtf8(row).split(QLatin1Char('\t'));
    const QString text = textutil::strip(field_at(fields, text_col));
    if (text.isEmpty()) continue;
    const int block = int_at(fields, block_col);
    const int line = int_at(fields, line_col);
    const double x = double_at(fields, left_col);
    const double y = double_at(fields, top_col);
    const double w = double_at(fields, width_col);
    const double h = double_at(fields, height_col);
    const TextSpan span{text, Rect(x, y, x + w, y + h), block, line};
    lines[{block, line}].append(span);
    paragraph_lines[{block, paragraph_col >= 0 ? int_at(fields, paragraph_col) : 0, line}].append(span);
    ++reading.words;
    bool doubtful = is_broken_digit_run(text);
    if (conf_col >= 0) {
      const double confidence = std::max(0.0, double_at(fields, conf_col));
      confidence_sum += confidence;
      if (confidence < LOW_WORD_CONFIDENCE) ++reading.low_confidence_words;
      doubtful |= confidence < DOUBTFUL_NUMBER_CONFIDENCE && std::any_of(text.begin(), text.end(), is_ascii_digit);
    }
    if (doubtful) ++reading.doubtful_numbers;
  }
  reading.writing_angle = writing_angle(paragraph_lines);
  reading.has_confidence = conf_col >= 0;
  if (reading.has_confidence && reading.words > 0) reading.mean_confidence = confidence_sum / reading.words;

  for (const auto& [key, words] : lines) {
    TextLine line;
    for (const TextSpan& word : words) {
      if (!line.spans.isEmpty()) {
        const Rect& previous = line.spans.back().rect;
        line.spans.append(
            TextSpan{QStringLiteral(" "), Rect(previous.x1(), word.rect.y0(), word.rect.x0(), word.rect.y1()),
                     word.block_id, word.line_id});
      }
      line.spans.append(word);
    }
    reading.box.lines.append(std::move(line));
  }
  return reading;
}

TextBox run_tesseract(const QImage& image, const QString& language, int dpi) {
  check_ocr_dpi(dpi);
  return reading_from_tsv(run_ocr_program(image, language, word_table_args(dpi))).box;
}

bool is_broken_digit_run(const QString& word) {
  static const QString NUMBER_PUNCTUATION = QStringLiteral("-/.,:()+#$%");
  static const QString DIGIT_LIKE_LETTERS = QStringLiteral("IlOo");
  int digits = 0;
  int stray = 0;
  for (const QChar c : word) {
    if (is_ascii_digit(c)) {
      ++digits;
    } else if (NUMBER_PUNCTUATION.contains(c)) {
      continue;
    } else if (c.isLetter() && !DIGIT_LIKE_LETTERS.contains(c)) {
      return false;
    } else {
      ++stray;
    }
  }
  return digits >= 2 && stray == 1;
}

bool looks_unsure(const OcrReading& reading) {
  return reading.doubtful_numbers > 0 ||
         (reading.words > 0 && reading.low_confidence_words * UNSURE_SHARE >= reading.words);
}

int second_reading_dpi(int dpi) {
  return std::clamp(dpi >= 250 ? dpi * 2 / 3 : dpi * 3 / 2, MIN_OCR_DPI, MAX_OCR_DPI);
}

bool looks_like_noise(const OcrReading& reading) {
  return reading.has_confidence && reading.words >= ORIENTATION_MIN_WORDS &&
         reading.mean_confidence < NOISE_MEAN_CONFIDENCE;
}

TextBox read_image_words(const QImage& image, const QString& language, int dpi) {
  return std::move(read_image(image, language, dpi).box);
}

OcrReading read_image(const QImage& image, const QString& language, int dpi) {
  check_ocr_dpi(dpi);
  OcrReading upright = reading_from_tsv(run_ocr_program(image, language, word_table_args(dpi)));
  // The program reads a sheet turned a quarter clockwise without being told, lines running
  // down the image; their direction is put on the words all the same.
  set_writing_direction(upright.box, upright.writing_angle);
  if (!looks_like_noise(upright)) return upright;
  if (!orientation_data_available()) {
    qCDebug(lcOcr) << "The upright reading looks like noise, but the OCR program has no orientation data (osd);"
                      " the image is read upright only";
    return upright;
  }
  // Orientation and script detection, then recognition in the orientation found, in one run.
  // The program reports the words in the image's own pixel frame, whatever way it turned them.
  QStringList args{QStringLiteral("--psm"), QStringLiteral("1")};
  args += word_table_args(dpi);
  ++orientation_reads;
  OcrReading turned = reading_from_tsv(run_ocr_program(image, language, args));
  if (turned.mean_confidence <= upright.mean_confidence) return upright;
  set_writing_direction(turned.box, turned.writing_angle);
  return turned;
}

OcrRunCounts ocr_run_counts() {
  return OcrRunCounts{program_runs.load(), orientation_reads.load(), resolution_reads.load()};
}

QString ocr_image_text(const QImage& image, const QString& language) {
  return QString::fromUtf8(run_ocr_program(image, language, {}));
}

// --- page OCR ---

TextBox scale_text_box(const TextBox& text_box, double sx, double sy) {
  TextBox scaled;
  scaled.lines.reserve(text_box.lines.size());
  for (const TextLine& line : text_box.lines) {
    TextLine out;
    out.spans.reserve(line.spans.size());
    for (const TextSpan& span : line.spans) {
      out.spans.append(TextSpan{span.text, span.rect.scale(sx, sy), span.block_id, span.line_id, span.angle});
    }
    scaled.lines.append(std::move(out));
  }
  return scaled;
}

namespace {

// The page rendered at `dpi` and recognised, with its boxes in points of the page as displayed.
OcrReading read_page(const Page& page, const QString& language, int dpi) {
  const QImage image = render_page_to_image(page, dpi);
  OcrReading reading = read_image(image, language, dpi);
  if (image.width() > 0 && image.height() > 0) {
    // The raster shows the page as displayed, so a quarter-turned page's raster is as wide
    // as its MediaBox is high: scale by the displayed size, and the boxes land on the words
    // in displayed coordinates.
    const Rect rect = page.rect();
    const int rotation = page.rotation();
    const bool quarter_turn = rotation == 90 || rotation == 270;
    const double shown_w = quarter_turn ? rect.height() : rect.width();
    const double shown_h = quarter_turn ? rect.width() : rect.height();
    reading.box = scale_text_box(reading.box, shown_w / image.width(), shown_h / image.height());
  }
  return reading;
}

// `other`'s lines after those of `box`, their block numbers moved to SECOND_READING_FIRST_BLOCK on.
void append_reading(TextBox& box, const TextBox& other) {
  for (TextLine line : other.lines) {
    for (TextSpan& span : line.spans) span.block_id += SECOND_READING_FIRST_BLOCK;
    box.lines.append(std::move(line));
  }
}

}  // namespace

QString TesseractOCR::cache_key(const Page& page, const QString& language, int dpi) {
  const QByteArray digest = page_fingerprint_digest(page).toHex().left(16);
  return QString::fromLatin1(digest) + QLatin1Char(':') + language + QLatin1Char(':') + QString::number(dpi);
}

TextBox TesseractOCR::extract(const Page& page, const QString& language, int dpi) {
  check_ocr_language(language);
  check_ocr_dpi(dpi);
  const QString key = cache_key(page, language, dpi);
  if (std::optional<TextBox> hit = page_cache().get(key)) return *hit;

  const OcrReading first = read_page(page, language, dpi);
  TextBox result = first.box;
  if (looks_unsure(first)) {
    const int again = second_reading_dpi(dpi);
    if (again != dpi) {
      ++resolution_reads;
      qCDebug(lcOcr) << "Page" << page.number() << "read at" << dpi << "dpi is unsure (" << first.doubtful_numbers
                     << "doubtful numbers," << first.low_confidence_words << "of" << first.words
                     << "words scoring low); read again at" << again << "dpi";
      append_reading(result, read_page(page, language, again).box);
    }
  }
  page_cache().put(key, result);
  return result;
}

void TesseractOCR::clear_cache() { page_cache().clear(); }

}  // namespace sablepage
