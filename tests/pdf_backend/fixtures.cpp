/*
 * Builds small PDFs on disk and opens them through the backend, turns lines of text into an image
 * by rendering such a PDF, and reads saved files back with pdftotext and qpdf, throwing when a
 * tool reports failure.
 */
#include "pdf_backend/fixtures.h"

#include "support/corpus.h"

#include <stdexcept>

namespace backendtest {

pdf_backend::Document open_built(testsupport::PdfBuilder& builder, const QTemporaryDir& dir, const QString& name) {
  return pdf_backend::Document::open(builder.save(dir.filePath(name)));
}

QImage scanned_text(const QStringList& lines) {
  QTemporaryDir dir;
  testsupport::PdfBuilder builder;
  const int page = builder.add_page();
  for (int i = 0; i < lines.size(); ++i) builder.add_text(page, 72, 700 - 40.0 * i, lines[i], 24);
  pdf_backend::Document doc = open_built(builder, dir, QStringLiteral("text.pdf"));
  const pdf_backend::Pixmap pixmap = doc[0].get_pixmap(pdf_backend::Matrix(2, 2));
  // This QImage only borrows the pixmap's bytes, so the deep copy must be taken before `pixmap` is
  // destroyed at return.
  return QImage(reinterpret_cast<const uchar*>(pixmap.samples.constData()), pixmap.width, pixmap.height,
                pixmap.stride, QImage::Format_RGB888)
      .copy();
}

QString pdftotext(const QString& path) {
  int exit_code = -1;
  const QByteArray out = testsupport::run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &exit_code);
  if (exit_code != 0) throw std::runtime_error("pdftotext failed");
  return QString::fromUtf8(out);
}

QByteArray uncompressed(const QString& path) {
  int exit_code = -1;
  const QByteArray out = testsupport::run_tool(
      QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), path,
                               QStringLiteral("-")},
      &exit_code);
  // qpdf exits with 3 when it finished with warnings, and its output is then still usable.
  if (exit_code != 0 && exit_code != 3) throw std::runtime_error("qpdf failed");
  return out;
}

}  // namespace backendtest
