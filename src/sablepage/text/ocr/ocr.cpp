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

#include <QCryptographicHash>
#include <QFile>
#include <QThread>
#include <QtEndian>
#include <QLoggingCategory>
#include <QPainter>

#include <qpdf/Buffer.hh>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include <zlib.h>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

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

// The processors this process may run on.
int usable_processors() {
#ifdef Q_OS_LINUX
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1, QThread::idealThreadCount());
}

std::mutex idle_probe_mutex;
std::function<bool()> idle_probe;  // guarded by idle_probe_mutex

// A recognition may use the OCR program's own threads only when it is all the work there is:
// the one run of this process, no pool of workers recognising beside it, an idle machine.
// Otherwise it runs on one thread, so that runs side by side (in this process, in other
// processes of this program or of other programs) share the processors instead of each
// starting threads for all of them.
bool runs_alone() { return active_runs.load() == 1 && workers::running_pools() == 0 && machine_is_idle(); }

// A PNG chunk: its length, type, data and the checksum of type and data.
void put_png_chunk(QByteArray& out, const char (&type)[5], QByteArrayView data) {
  char length[4];
  qToBigEndian<quint32>(quint32(data.size()), length);
  out.append(length, 4);
  const qsizetype checked_from = out.size();
  out.append(type, 4);
  out.append(data);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.constData() + checked_from),
                          static_cast<uInt>(out.size() - checked_from));
  char checksum[4];
  qToBigEndian<quint32>(quint32(crc), checksum);
  out.append(checksum, 4);
}

// The pixels the OCR program is given of `source`: alpha composited over white, in 8-bit grey
// when every pixel is grey, else in RGB.
QImage program_pixels(const QImage& source) {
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
  return image.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
}

void put_u16(QByteArray& out, quint16 value) {
  const char bytes[2] = {char(value & 0xff), char(value >> 8)};
  out.append(bytes, 2);
}

void put_u32(QByteArray& out, quint32 value) {
  for (int shift = 0; shift < 32; shift += 8) out.append(char((value >> shift) & 0xff));
}

}  // namespace

QByteArray ocr_program_pages_input(const QList<QImage>& sheets) {
  // Little-endian baseline TIFF: each page's rows, uncompressed in one strip, then its
  // directory, which names the next page's.
  constexpr quint16 SHORT = 3, LONG = 4;
  QByteArray out("II*\0", 4);
  put_u32(out, 0);  // the first directory's offset, filled in below
  qsizetype link = 4;  // where the offset of the next directory goes
  for (const QImage& sheet : sheets) {
    const QImage image = program_pixels(sheet);
    const bool grey = image.format() == QImage::Format_Grayscale8;
    const quint16 samples = grey ? 1 : 3;
    const qsizetype row_bytes = qsizetype(image.width()) * samples;
    const qsizetype data_at = out.size();
    for (int y = 0; y < image.height(); ++y) out.append(reinterpret_cast<const char*>(image.constScanLine(y)), row_bytes);
    if (out.size() % 2 != 0) out.append('\0');  // a directory starts on a word boundary
    // Three samples have their bits per sample apart from the directory.
    const qsizetype bits_at = out.size();
    if (!grey) {
      for (int i = 0; i < 3; ++i) put_u16(out, 8);
    }
    const qsizetype directory_at = out.size();
    if (directory_at > std::numeric_limits<quint32>::max()) throw OCRError("Tesseract failed: the images are too large");
    qToLittleEndian<quint32>(quint32(directory_at), out.data() + link);
    struct Entry {
      quint16 tag, type;
      quint32 count, value;
    };
    const quint32 bytes = quint32(row_bytes * image.height());
    const Entry entries[] = {
        {256, LONG, 1, quint32(image.width())},                     // width
        {257, LONG, 1, quint32(image.height())},                    // length
        {258, SHORT, samples, grey ? 8u : quint32(bits_at)},        // bits per sample
        {259, SHORT, 1, 1},                                         // no compression
        {262, SHORT, 1, grey ? 1u : 2u},                            // black is zero, or RGB
        {273, LONG, 1, quint32(data_at)},                           // the strip's offset
        {277, SHORT, 1, samples},                                   // samples per pixel
        {278, LONG, 1, quint32(image.height())},                    // rows in the strip
        {279, LONG, 1, bytes},                                      // the strip's bytes
        {284, SHORT, 1, 1},                                         // samples interleaved
    };
    put_u16(out, quint16(std::size(entries)));
    for (const Entry& entry : entries) {
      put_u16(out, entry.tag);
      put_u16(out, entry.type);
      put_u32(out, entry.count);
      // A single SHORT lies in the first two bytes of the value.
      if (entry.type == SHORT && entry.count == 1) {
        put_u16(out, quint16(entry.value));
        put_u16(out, 0);
      } else {
        put_u32(out, entry.value);
      }
    }
    link = out.size();
    put_u32(out, 0);  // no next page, unless one follows
  }
  return out;
}

QByteArray ocr_program_input(const QImage& source) {
  const QImage image = program_pixels(source);
  const bool grey = image.format() == QImage::Format_Grayscale8;
  const qsizetype row_bytes = qsizetype(image.width()) * (grey ? 1 : 3);
  QByteArray out("\x89PNG\r\n\x1a\n", 8);
  char header[13] = {};
  qToBigEndian<quint32>(quint32(image.width()), header);
  qToBigEndian<quint32>(quint32(image.height()), header + 4);
  header[8] = 8;               // bits per sample
  header[9] = grey ? 0 : 2;    // grey, or RGB
  put_png_chunk(out, "IHDR", QByteArrayView(header, sizeof header));

  // zlib's fastest level, each row unfiltered: a page of text at 300 dpi compresses about
  // 14 times, in less than half the time Qt's writer takes choosing a filter for each row,
  // and the program reads it as fast.
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK) {
    throw OCRError(QStringLiteral("Tesseract failed: the image could not be handed over (no compressor)"));
  }
  QByteArray data(qsizetype(deflateBound(&stream, uLong((row_bytes + 1) * image.height()))), Qt::Uninitialized);
  stream.next_out = reinterpret_cast<Bytef*>(data.data());
  stream.avail_out = static_cast<uInt>(data.size());
  int status = Z_OK;
  for (int y = 0; y < image.height() && status == Z_OK; ++y) {
    Bytef no_filter = 0;
    stream.next_in = &no_filter;
    stream.avail_in = 1;
    status = deflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK) break;
    stream.next_in = const_cast<Bytef*>(image.constScanLine(y));
    stream.avail_in = static_cast<uInt>(row_bytes);
    status = deflate(&stream, y + 1 == image.height() ? Z_FINISH : Z_NO_FLUSH);
  }
  const uLong written = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    throw OCRError(QStringLiteral("Tesseract failed: the image could not be handed over (compression failed)"));
  }
  data.truncate(qsizetype(written));
  put_png_chunk(out, "IDAT", data);
  put_png_chunk(out, "IEND", {});
  return out;
}

namespace {

void check_image(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) throw OCRError("Tesseract failed: empty image");
}

QStringList program_args(const QString& ocr_language, const QStringList& extra_args) {
  return QStringList{QStringLiteral("stdin"), QStringLiteral("stdout"), QStringLiteral("-l"), ocr_language} + extra_args;
}

// The environment of a run, made while the run counts as active (ActiveRun).
QProcessEnvironment program_environment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  if (!environment.contains(QStringLiteral("OMP_THREAD_LIMIT")) && !runs_alone()) {
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
  }
  return environment;
}

// This thread's run started ahead (OcrHeadStart), and the program it runs.
struct HeadStart {
  QString program;
  std::unique_ptr<StartedChild> child;
};
thread_local HeadStart head_start;

// The run started ahead, when it runs `program` with `args`.
std::unique_ptr<StartedChild> take_head_start(const QString& program, const QStringList& args) {
  if (!head_start.child || head_start.program != program || head_start.child->args() != args) return nullptr;
  return std::move(head_start.child);
}

// One run of the OCR program over `input` (an image file's bytes); its standard output.
QByteArray run_ocr_program_on(const QByteArray& input, const QString& ocr_language, const QStringList& extra_args) {
  check_ocr_language(ocr_language);
  const TesseractSettings settings = tesseract_settings();
  const QStringList args = program_args(ocr_language, extra_args);

  ActiveRun run_guard;
  ChildRun run;
  try {
    std::unique_ptr<StartedChild> child = take_head_start(settings.program, args);
    if (!child) {
      ++program_runs;
      child = std::make_unique<StartedChild>(settings.program, args, program_environment());
    }
    run = child->finish(input, settings.timeout_ms);
  } catch (const ChildProcessError& e) {
    if (e.kind() == ChildProcessError::Kind::NotFound) throw OCRError(NOT_INSTALLED);
    throw OCRError(QStringLiteral("Tesseract failed: ") + QString::fromStdString(e.what()));
  }
  if (!run.succeeded()) throw OCRError(QStringLiteral("Tesseract failed: ") + run.failure_text());
  return run.out;
}

// One run of the OCR program over `image`; its standard output.
QByteArray run_ocr_program(const QImage& image, const QString& ocr_language, const QStringList& extra_args) {
  check_ocr_language(ocr_language);
  check_image(image);
  return run_ocr_program_on(ocr_program_input(image), ocr_language, extra_args);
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

bool load_leaves_processors_free(const QByteArray& loadavg, int processors) {
  // "0.52 0.58 0.59 3/1021 12345": three load averages, then running/all tasks.
  const QList<QByteArray> fields = loadavg.simplified().split(' ');
  if (fields.size() < 4 || processors < 1) return false;
  bool load_ok = false;
  const double load = fields[0].toDouble(&load_ok);
  const QList<QByteArray> tasks = fields[3].split('/');
  bool running_ok = false;
  const int running = tasks.isEmpty() ? 0 : tasks.front().toInt(&running_ok);
  if (!load_ok || !running_ok) return false;
  const double spare = processors / 4.0;
  return running - 1 <= spare && load <= spare;
}

bool machine_is_idle() {
  {
    std::lock_guard lock(idle_probe_mutex);
    if (idle_probe) return idle_probe();
  }
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  return load_leaves_processors_free(file.readLine(256), usable_processors());
}

void set_machine_idle_probe(std::function<bool()> probe) {
  std::lock_guard lock(idle_probe_mutex);
  idle_probe = std::move(probe);
}

void configure_tesseract(const TesseractSettings& settings) {
  std::lock_guard lock(settings_mutex());
  settings_store() = settings;
}

TesseractSettings tesseract_settings() {
  std::lock_guard lock(settings_mutex());
  return settings_store();
}

void check_ocr_language(const QString& ocr_language) {
  static const textutil::Regex LANGUAGE(QStringLiteral("[A-Za-z0-9_]+(?:\\+[A-Za-z0-9_]+)*"));
  if (!LANGUAGE.full_match(ocr_language)) {
    throw OCRError(QStringLiteral("Invalid OCR language %1: expected language codes such as eng or eng+deu")
                       .arg(textutil::repr(ocr_language)));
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

TextBox run_tesseract(const QImage& image, const QString& ocr_language, int dpi) {
  check_ocr_dpi(dpi);
  return reading_from_tsv(run_ocr_program(image, ocr_language, word_table_args(dpi))).box;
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

namespace {

// A reading of `image` from its `upright` reading: read once more in the orientation the
// program finds when that reading looks like noise (read_image).
OcrReading settle_orientation(const QImage& image, OcrReading upright, const QString& ocr_language, int dpi) {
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
  OcrReading turned = reading_from_tsv(run_ocr_program(image, ocr_language, args));
  if (turned.mean_confidence <= upright.mean_confidence) return upright;
  set_writing_direction(turned.box, turned.writing_angle);
  return turned;
}

// --- several images in one run ---

// Where the images of a montage lie on it.
struct Montage {
  QImage image;
  QList<QRect> tiles;  // one per image, in order
};

// Below this difference between the mean grey of its ink and of its background an image
// holds nothing to read: the program finds no text in it alone, while on a white montage the
// whole image would be one dark shape.
constexpr int MONTAGE_MIN_CONTRAST = 24;

// `image` (alpha over white) in grey as the program would see it alone: its own threshold
// between ink and background (Otsu's, as the program's), the background (the larger part)
// stretched to white and the ink to black, the grey between kept. An image without contrast
// becomes white.
QImage montage_tile(const QImage& image) {
  QImage grey(image.size(), QImage::Format_Grayscale8);
  grey.fill(Qt::white);
  {
    QPainter painter(&grey);
    painter.drawImage(0, 0, image);
  }
  std::array<qint64, 256> histogram{};
  for (int y = 0; y < grey.height(); ++y) {
    const uchar* row = grey.constScanLine(y);
    for (int x = 0; x < grey.width(); ++x) ++histogram[row[x]];
  }
  const qint64 total = qint64(grey.width()) * grey.height();
  double sum = 0;
  for (int v = 0; v < 256; ++v) sum += double(v) * double(histogram[std::size_t(v)]);
  // Otsu: the threshold of the largest variance between the two parts.
  double best = -1, low_mean = 0, high_mean = 0;
  qint64 low_count = 0, best_low_count = 0;
  double low_sum = 0;
  for (int t = 0; t < 255; ++t) {
    low_count += histogram[std::size_t(t)];
    low_sum += double(t) * double(histogram[std::size_t(t)]);
    const qint64 high_count = total - low_count;
    if (low_count == 0 || high_count == 0) continue;
    const double m0 = low_sum / double(low_count), m1 = (sum - low_sum) / double(high_count);
    const double between = double(low_count) * double(high_count) * (m1 - m0) * (m1 - m0);
    if (between > best) {
      best = between;
      low_mean = m0;
      high_mean = m1;
      best_low_count = low_count;
    }
  }
  if (best < 0 || high_mean - low_mean < MONTAGE_MIN_CONTRAST) {
    grey.fill(Qt::white);
    return grey;
  }
  // Light text on a dark ground is turned to dark text on a light one.
  const bool dark_ground = best_low_count * 2 > total;
  std::array<uchar, 256> map{};
  for (int v = 0; v < 256; ++v) {
    const double stretched = 255.0 * (double(v) - low_mean) / (high_mean - low_mean);
    const double value = dark_ground ? 255.0 - stretched : stretched;
    map[std::size_t(v)] = uchar(std::clamp(value, 0.0, 255.0));
  }
  for (int y = 0; y < grey.height(); ++y) {
    uchar* row = grey.scanLine(y);
    for (int x = 0; x < grey.width(); ++x) row[x] = map[row[x]];
  }
  return grey;
}

// The images in columns, top to bottom, on white: a column holds images until it would grow
// past MONTAGE_MAX_HEIGHT. Each image is drawn as montage_tile() gives it, so that it stands
// on the montage's white as its text stands on its own ground. Between two images of a column lies a quarter of the tallest image (at
// least MONTAGE_MIN_GAP), between two columns the tallest image's height: no text is taller
// than the image that holds it, so no word of one image can run into one of another, and
// no line of one image continues into another beside it.
Montage lay_out_montage(const QList<QImage>& images) {
  int tallest = 0;
  for (const QImage& image : images) tallest = std::max(tallest, image.height());
  const int row_gap = std::max(MONTAGE_MIN_GAP, tallest / 4);
  const int column_gap = std::max(MONTAGE_MIN_GAP, tallest);
  Montage montage;
  int x = MONTAGE_MIN_GAP, y = MONTAGE_MIN_GAP, column_width = 0, height = 0;
  for (const QImage& image : images) {
    if (y > MONTAGE_MIN_GAP && y + image.height() > MONTAGE_MAX_HEIGHT) {
      x += column_width + column_gap;
      y = MONTAGE_MIN_GAP;
      column_width = 0;
    }
    montage.tiles.append(QRect(x, y, image.width(), image.height()));
    column_width = std::max(column_width, image.width());
    height = std::max(height, y + image.height());
    y += image.height() + row_gap;
  }
  montage.image = QImage(x + column_width + MONTAGE_MIN_GAP, height + MONTAGE_MIN_GAP, QImage::Format_Grayscale8);
  montage.image.fill(Qt::white);
  QPainter painter(&montage.image);
  for (qsizetype i = 0; i < images.size(); ++i) painter.drawImage(montage.tiles[i].topLeft(), montage_tile(images[i]));
  painter.end();
  return montage;
}

// The tile that holds most of `box`, else the nearest one: every word belongs to an image.
qsizetype tile_of(const QRect& box, const QList<QRect>& tiles) {
  qsizetype best = 0;
  qint64 best_overlap = -1;
  double best_distance = 0;
  const QPointF centre = QRectF(box).center();
  for (qsizetype t = 0; t < tiles.size(); ++t) {
    const QRect common = box.intersected(tiles[t]);
    const qint64 overlap = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
    const QPointF d = QRectF(tiles[t]).center() - centre;
    const double distance = d.x() * d.x() + d.y() * d.y();
    if (overlap > best_overlap || (overlap == best_overlap && distance < best_distance)) {
      best = t;
      best_overlap = overlap;
      best_distance = distance;
    }
  }
  return best;
}

// The word table of a montage split into one table per tile: each word row goes to its tile,
// its box moved into the tile's own pixels (and kept within them), its block numbered from 1
// in each tile as a run over the image alone would number it. Rows without a word are left
// out; the header is every table's.
QList<QByteArray> split_word_table(const QByteArray& tsv, const QList<QRect>& tiles) {
  QList<QByteArray> rows = tsv.split('\n');
  while (!rows.isEmpty() && rows.back().trimmed().isEmpty()) rows.removeLast();
  QList<QByteArray> tables(tiles.size());
  if (rows.isEmpty()) return tables;
  QByteArray header = rows.front();
  if (header.endsWith('\r')) header.chop(1);
  for (QByteArray& table : tables) table = header + '\n';
  const QStringList names = QString::fromUtf8(header).trimmed().split(QLatin1Char('\t'));
  const int text_col = column_of(names, "text");
  const int left_col = column_of(names, "left");
  const int top_col = column_of(names, "top");
  const int width_col = column_of(names, "width");
  const int height_col = column_of(names, "height");
  const int block_col = column_of(names, "block_num");
  std::vector<std::map<int, int>> blocks(static_cast<std::size_t>(tiles.size()));
  for (qsizetype i = 1; i < rows.size(); ++i) {
    QByteArray row = rows[i];
    if (row.endsWith('\r')) row.chop(1);
    const QStringList fields = QString::fromUtf8(row).split(QLatin1Char('\t'));
    if (textutil::strip(field_at(fields, text_col)).isEmpty()) continue;
    const QRect box(int_at(fields, left_col), int_at(fields, top_col), int_at(fields, width_col),
                    int_at(fields, height_col));
    const qsizetype t = tile_of(box, tiles);
    const QRect& tile = tiles[t];
    const int x0 = std::clamp(box.left() - tile.left(), 0, tile.width());
    const int y0 = std::clamp(box.top() - tile.top(), 0, tile.height());
    const int x1 = std::clamp(box.left() + box.width() - tile.left(), 0, tile.width());
    const int y1 = std::clamp(box.top() + box.height() - tile.top(), 0, tile.height());
    std::map<int, int>& numbers = blocks[static_cast<std::size_t>(t)];
    const int block = numbers.try_emplace(int_at(fields, block_col), int(numbers.size()) + 1).first->second;
    QStringList moved = fields;
    moved[left_col] = QString::number(x0);
    moved[top_col] = QString::number(y0);
    moved[width_col] = QString::number(x1 - x0);
    moved[height_col] = QString::number(y1 - y0);
    moved[block_col] = QString::number(block);
    tables[t] += moved.join(QLatin1Char('\t')).toUtf8() + '\n';
  }
  return tables;
}

// The word table of a run over several pages split into one table per page, by its page
// numbers (from 1); each table has the header. Rows of another page are left out.
QList<QByteArray> split_pages(const QByteArray& tsv, qsizetype pages) {
  QList<QByteArray> rows = tsv.split('\n');
  while (!rows.isEmpty() && rows.back().trimmed().isEmpty()) rows.removeLast();
  QList<QByteArray> tables(pages);
  if (rows.isEmpty()) return tables;
  QByteArray header = rows.front();
  if (header.endsWith('\r')) header.chop(1);
  for (QByteArray& table : tables) table = header + '\n';
  const int page_col = column_of(QString::fromUtf8(header).trimmed().split(QLatin1Char('\t')), "page_num");
  for (qsizetype i = 1; i < rows.size(); ++i) {
    const QStringList fields = QString::fromUtf8(rows[i]).split(QLatin1Char('\t'));
    const int page = int_at(fields, page_col);
    if (page >= 1 && page <= pages) tables[page - 1] += rows[i] + '\n';
  }
  return tables;
}

}  // namespace

OcrReading read_image(const QImage& image, const QString& ocr_language, int dpi) {
  check_ocr_dpi(dpi);
  return settle_orientation(image, reading_from_tsv(run_ocr_program(image, ocr_language, word_table_args(dpi))), ocr_language,
                            dpi);
}

TextBox read_image_words(const QImage& image, const QString& ocr_language, int dpi) {
  return std::move(read_image(image, ocr_language, dpi).box);
}

QList<TextBox> read_images_words(const QList<QImage>& images, const QString& ocr_language, int dpi) {
  check_ocr_dpi(dpi);
  if (images.size() == 1) return {read_image_words(images.front(), ocr_language, dpi)};
  QList<TextBox> boxes;
  if (images.isEmpty()) return boxes;
  for (const QImage& image : images) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) throw OCRError("Tesseract failed: empty image");
  }
  const Montage montage = lay_out_montage(images);
  const QList<QByteArray> tables =
      split_word_table(run_ocr_program(montage.image, ocr_language, word_table_args(dpi)), montage.tiles);
  for (qsizetype i = 0; i < images.size(); ++i) {
    boxes.append(std::move(settle_orientation(images[i], reading_from_tsv(tables[i]), ocr_language, dpi).box));
  }
  return boxes;
}

QList<QList<TextBox>> read_image_sets_words(const QList<QList<QImage>>& sets, const QString& ocr_language, int dpi) {
  check_ocr_dpi(dpi);
  QList<QList<TextBox>> boxes(sets.size());
  QList<qsizetype> read;  // the sets that hold an image
  for (qsizetype s = 0; s < sets.size(); ++s) {
    if (!sets[s].isEmpty()) read.append(s);
  }
  if (read.size() <= 1) {
    for (qsizetype s : read) boxes[s] = read_images_words(sets[s], ocr_language, dpi);
    return boxes;
  }
  check_ocr_language(ocr_language);
  // Each set a page: an image alone as it is, several on their montage.
  QList<QImage> sheets;
  QList<QList<QRect>> tiles;  // empty for an image alone
  for (qsizetype s : read) {
    for (const QImage& image : sets[s]) check_image(image);
    if (sets[s].size() == 1) {
      sheets.append(sets[s].front());
      tiles.append(QList<QRect>());
      continue;
    }
    Montage montage = lay_out_montage(sets[s]);
    sheets.append(std::move(montage.image));
    tiles.append(std::move(montage.tiles));
  }
  const QList<QByteArray> pages =
      split_pages(run_ocr_program_on(ocr_program_pages_input(sheets), ocr_language, word_table_args(dpi)), sheets.size());
  for (qsizetype k = 0; k < read.size(); ++k) {
    const QList<QImage>& images = sets[read[k]];
    const QList<QByteArray> tables = tiles[k].isEmpty() ? QList<QByteArray>{pages[k]} : split_word_table(pages[k], tiles[k]);
    for (qsizetype i = 0; i < images.size(); ++i) {
      boxes[read[k]].append(std::move(settle_orientation(images[i], reading_from_tsv(tables[i]), ocr_language, dpi).box));
    }
  }
  return boxes;
}

OcrHeadStart::OcrHeadStart(const QString& ocr_language, int dpi) {
  try {
    check_ocr_language(ocr_language);
    check_ocr_dpi(dpi);
    const TesseractSettings settings = tesseract_settings();
    ActiveRun run_guard;
    head_start.child.reset();
    head_start.program = settings.program;
    head_start.child = std::make_unique<StartedChild>(settings.program, program_args(ocr_language, word_table_args(dpi)),
                                                      program_environment());
    ++program_runs;
  } catch (const std::exception&) {
    // Nothing started: the recognition starts the program itself, and reports what fails.
  }
}

OcrHeadStart::~OcrHeadStart() { head_start.child.reset(); }

OcrRunCounts ocr_run_counts() {
  return OcrRunCounts{program_runs.load(), orientation_reads.load(), resolution_reads.load()};
}

QString ocr_image_text(const QImage& image, const QString& ocr_language) {
  return QString::fromUtf8(run_ocr_program(image, ocr_language, {}));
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
OcrReading read_page(const Page& page, const QString& ocr_language, int dpi) {
  const QImage image = render_page_to_image(page, dpi);
  OcrReading reading = read_image(image, ocr_language, dpi);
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

QString TesseractOCR::cache_key(const Page& page, const QString& ocr_language, int dpi) {
  const QByteArray digest = page_fingerprint_digest(page).toHex().left(16);
  return QString::fromLatin1(digest) + QLatin1Char(':') + ocr_language + QLatin1Char(':') + QString::number(dpi);
}

TextBox TesseractOCR::extract(const Page& page, const QString& ocr_language, int dpi) {
  check_ocr_language(ocr_language);
  check_ocr_dpi(dpi);
  const QString key = cache_key(page, ocr_language, dpi);
  if (std::optional<TextBox> hit = page_cache().get(key)) return *hit;

  const OcrReading first = read_page(page, ocr_language, dpi);
  TextBox result = first.box;
  if (looks_unsure(first)) {
    const int again = second_reading_dpi(dpi);
    if (again != dpi) {
      ++resolution_reads;
      qCDebug(lcOcr) << "Page" << page.number() << "read at" << dpi << "dpi is unsure (" << first.doubtful_numbers
                     << "doubtful numbers," << first.low_confidence_words << "of" << first.words
                     << "words scoring low); read again at" << again << "dpi";
      append_reading(result, read_page(page, ocr_language, again).box);
    }
  }
  page_cache().put(key, result);
  return result;
}

void TesseractOCR::clear_cache() { page_cache().clear(); }

}  // namespace sablepage
