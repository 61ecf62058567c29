#pragma once

// Fixtures of the engine tests: a page that records the edits made to it, the program's own
// worker processes for the pools, and readings of a written PDF from outside.

#include "redactor/engine.h"
#include "redactor/fake_page.h"
#include "sablepage/workers/pool.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

// Readable texts in the failure messages of these tests.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace enginetest {

// A made-up page of a Letter-size MediaBox that keeps what redaction does to it.
class RecordingPage : public testsupport::FakePage {
 public:
  using FakePage::FakePage;

  int rotate = 0;
  std::optional<bool> large_image{};       // absent: the probe fails
  std::optional<QString> ocr_error{};      // get_textpage_ocr() throws OCRError with it
  QString ocr_text;
  QList<pdf_backend::Word> ocr_words;

  QList<std::pair<pdf_backend::Rect, pdf_backend::Color>> queued;
  QList<int> applied;  // the image mode of every apply_redactions()
  QList<std::pair<pdf_backend::Rect, QString>> drawn_texts;
  QList<QSet<int>> deleted;
  mutable int ocr_runs = 0;

  int rotation() const override { return rotate; }
  pdf_backend::Matrix derotation_matrix() const override;
  bool has_large_image(double) const override;
  std::shared_ptr<const pdf_backend::OCRTextPage> get_textpage_ocr(int dpi, const QString& language,
                                                                   bool full) const override;
  QString get_text(const pdf_backend::OCRTextPage* textpage = nullptr) const override;
  QList<pdf_backend::Word> get_text_words(const pdf_backend::OCRTextPage* textpage = nullptr) const override;

  void add_redact_annot(const pdf_backend::Rect& rect, const pdf_backend::Color& fill) override {
    queued.append({rect, fill});
  }
  void apply_redactions(int images, int) override { applied.append(images); }
  void draw_replacement_text(const pdf_backend::Rect& rect, const QString& text, const pdf_backend::Color&) override {
    drawn_texts.append({rect, text});
  }
  int delete_annotations(const QSet<int>& xrefs) override {
    deleted.append(xrefs);
    return static_cast<int>(xrefs.size());
  }
};

// Pools of this test start the program itself as their workers, as the program does.
class ProgramWorkers {
 public:
  ProgramWorkers();
  ~ProgramWorkers();

 private:
  std::optional<sablepage::workers::WorkerProgram> previous_;
};

// The process's tracer, emptied and recording for the life of the object.
class Tracing {
 public:
  Tracing();
  ~Tracing();
  // Whether a span of this name has begun.
  bool began(const QString& name) const;
};

// A test that writes its input files into a folder of its own and runs them through one
// engine with the default configuration.
class EngineFiles : public ::testing::Test {
 protected:
  // Writes `bytes` as `name` in the test's folder and returns the path; throws when it cannot.
  QString write(const QString& name, const QByteArray& bytes) const;

  QTemporaryDir dir_;
  redactor::RedactionEngine engine_{redactor::load_config_from(QString(), QString())};
};

// The child processes this process has now (Linux).
int child_processes();

// Output of a tool run on a file; throws when the tool fails.
QString pdftotext(const QString& pdf);
// The file rewritten by qpdf with every stream decompressed and no object streams.
QByteArray decompressed(const QString& pdf);
// Page `page` (1-based) of `pdf` drawn by pdftoppm at `dpi`, in colour.
QImage render(const QString& pdf, int dpi, int page = 1);
// What the OCR program reads in `image`.
QString ocr(const QImage& image);
// Every image pdfimages extracts from `pdf`.
QList<QImage> extracted_images(const QString& pdf);
// Text without white space, for finding a value that OCR split differently.
QString squeezed(const QString& text);

}  // namespace enginetest
