/*
 * Backs the engine tests with a page that answers from preset fields, guards that swap
 * process-wide state and put it back, and readers that look at a written PDF through command-line
 * tools. The readers share one runner that throws on a failing tool, so a broken tool cannot pass
 * for a PDF without the value looked for. Each guard changes its state on construction and undoes
 * it on destruction, so it must outlive the work it is meant for.
 */
#include "redactor/engine_fixtures.h"

#include "redactor/tracing.h"
#include "sablepage/_core/errors.h"
#include "sablepage/_core/page.h"
#include "sablepage/workers/serve.h"
#include "support/corpus.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>

namespace enginetest {

using pdf_backend::Matrix;
using pdf_backend::Word;

Matrix RecordingPage::derotation_matrix() const {
  constexpr double W = 612, H = 792;
  // Takes a point of the turned page back to the unturned one. At 90 degrees x' = y and y' = 792 -
  // x, so (100, 50) becomes (50, 692). A value other than 90, 180 or 270 gives the identity.
  switch (rotate) {
    case 90: return Matrix::from_values(0, -1, 1, 0, 0, H);
    case 180: return Matrix::from_values(-1, 0, 0, -1, W, H);
    case 270: return Matrix::from_values(0, 1, -1, 0, W, 0);
    default: return Matrix(1, 1);
  }
}

bool RecordingPage::has_large_image(double) const {
  if (!large_image) throw std::runtime_error("cannot inspect the page");
  return *large_image;
}

std::shared_ptr<const pdf_backend::OCRTextPage> RecordingPage::get_textpage_ocr(int dpi, const QString& language,
                                                                                bool) const {
  // Counted before the error is thrown, so failed runs are included.
  ++ocr_runs;
  if (ocr_error) throw sablepage::OCRError(*ocr_error);
  return std::make_shared<const pdf_backend::OCRTextPage>(sablepage::TextBox{}, language, dpi);
}

QString RecordingPage::get_text(const pdf_backend::OCRTextPage* textpage) const {
  // Only whether a text page was passed matters: the one made above is empty, and the recognised
  // text comes from the test's own field.
  return textpage != nullptr ? ocr_text : FakePage::get_text(textpage);
}

QList<Word> RecordingPage::get_text_words(const pdf_backend::OCRTextPage* textpage) const {
  return textpage != nullptr ? ocr_words : FakePage::get_text_words(textpage);
}

QString EngineFiles::write(const QString& name, const QByteArray& bytes) const {
  const QString path = dir_.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) throw std::runtime_error("cannot write");
  return path;
}

// The old program is saved in the initialiser, before the body replaces it. Nested objects must
// end in reverse order, or the wrong program is restored.
ProgramWorkers::ProgramWorkers() : previous_(sablepage::workers::default_worker_program()) {
  sablepage::workers::set_default_worker_program(sablepage::workers::WorkerProgram{
      QStringLiteral(SORVANIX_PROGRAM), {QString::fromLatin1(sablepage::workers::WORKER_SWITCH)}});
}

ProgramWorkers::~ProgramWorkers() { sablepage::workers::set_default_worker_program(previous_); }

Tracing::Tracing() {
  // Events left by earlier code would otherwise satisfy began().
  redactor::tracer().reset();
  redactor::tracer().enable();
}

Tracing::~Tracing() {
  redactor::tracer().disable();
  redactor::tracer().reset();
}

bool Tracing::began(const QString& name) const {
  for (const redactor::TraceEvent& e : redactor::tracer().events()) {
    if (e.name == name && e.ph == u"B") return true;
  }
  return false;
}

int child_processes() {
  int count = 0;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  // Linux lists children under the thread that started them, so the files of all threads are added
  // up. A file reads like "12 34 ", which counts as 2 once the empty last part is skipped; a
  // thread that ended since the listing cannot be opened and adds nothing.
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile children(tasks.filePath(task + QStringLiteral("/children")));
    if (children.open(QIODevice::ReadOnly)) count += QString::fromLatin1(children.readAll()).split(u' ', Qt::SkipEmptyParts).size();
  }
  return count;
}

namespace {

QByteArray checked_tool(const QString& program, const QStringList& args) {
  // Starts as a failure, so a run that leaves the status unset throws too.
  int code = -1;
  QByteArray out = testsupport::run_tool(program, args, &code);
  // qpdf exits with 3 for warnings only.
  if (code != 0 && !(program == u"qpdf" && code == 3)) {
    throw std::runtime_error((program + QStringLiteral(" failed with status ") + QString::number(code)).toStdString());
  }
  return out;
}

}  // namespace

QString pdftotext(const QString& pdf) {
  return QString::fromUtf8(checked_tool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
}

QByteArray decompressed(const QString& pdf) {
  // Without the /ID and the cross-reference offsets: the output's identifier is random hex
  // (qpdf's --static-id fixes only its second half), and either could now and then hold a
  // short code or number looked for.
  QString text = QString::fromLatin1(
      checked_tool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--static-id"),
                                            QStringLiteral("--object-streams=disable"),
                                            QStringLiteral("--decode-level=all"), pdf, QStringLiteral("-")}));
  static const QRegularExpression id(QStringLiteral(R"(/ID\s*\[\s*<[0-9A-Fa-f]*>\s*<[0-9A-Fa-f]*>\s*\])"));
  static const QRegularExpression offsets(QStringLiteral(R"((?m)^\d{10} \d{5} [nf]\s*$)"));
  // Latin-1 turns each byte into one character and back, so the patterns can run over binary
  // streams without changing the bytes they leave.
  text.remove(id).remove(offsets);
  return text.toLatin1();
}

QImage render(const QString& pdf, int dpi, int page) {
  QImage image;
  // First and last page are the same, so one picture arrives on standard output; at 150 dpi a page
  // 300 points wide is 625 pixels wide.
  image.loadFromData(checked_tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi),
                                                               QStringLiteral("-f"), QString::number(page),
                                                               QStringLiteral("-l"), QString::number(page), pdf}),
                     "PPM");
  if (image.isNull()) throw std::runtime_error("pdftoppm gave no image");
  return image;
}

QString ocr(const QImage& image) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("page.png"));
  if (!image.save(path)) throw std::runtime_error("cannot write the image");
  return QString::fromUtf8(checked_tool(QStringLiteral("tesseract"), {path, QStringLiteral("-")}));
}

QList<QImage> extracted_images(const QString& pdf) {
  QTemporaryDir dir;
  checked_tool(QStringLiteral("pdfimages"), {QStringLiteral("-png"), pdf, dir.filePath(QStringLiteral("img"))});
  QList<QImage> images;
  for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
    // Loaded into memory here, because the folder and its files vanish on return. Name order
    // follows the numbers pdfimages gives its files.
    images.append(QImage(dir.filePath(name)));
  }
  return images;
}

// Squeeze the value looked for as well if it may hold spaces: "123-45- 6789" becomes
// "123-45-6789".
QString squeezed(const QString& text) {
  QString out;
  for (QChar c : text) {
    if (!c.isSpace()) out += c;
  }
  return out;
}

}  // namespace enginetest
