// Scans drawn as inline images (BI ... ID ... EI) instead of image XObjects: recognised like
// any scan, with the value burnt out of the inline image's own pixels; and inline images
// that no renderer could draw in time, refused before drawing.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"

#include "sablepage/text/ocr/ocr_fixtures.h"
#include "support/leaks.h"
#include "support/pdf_builder.h"

#include "sablepage/_core/document.h"
#include "sablepage/_core/errors.h"
#include "sablepage/_core/page.h"
#include "sablepage/text/ocr/render.h"
#include "sablepage/workers/pool.h"
#include "sablepage/workers/progress_deadline.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using redactor::AuditResult;
using redactor::RedactionEngine;
using testsupport::PdfBuilder;

namespace {

const QString SSN = QStringLiteral("123-45-6789");
const QString EMAIL = QStringLiteral("jane.roe@example.com");
const QRectF WHOLE_PAGE(0, 0, 612, 792);

// The scan of a Letter page printed with `text` in large type, at 150 dpi.
QImage scanned_text(const QString& text) { return ocrtest::pdftoppm_gray(ocrtest::text_pdf(text, 72, 650, 20), 150); }

// `scan` as an inline grey image (Flate, written in hexadecimal) drawn over `placement`.
QByteArray inline_scan(const QImage& scan, const QRectF& placement) {
  const QImage grey = scan.convertToFormat(QImage::Format_Grayscale8);
  QByteArray samples;
  for (int y = 0; y < grey.height(); ++y) {
    samples.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
  }
  return QStringLiteral("q %1 0 0 %2 %3 %4 cm\nBI /W %5 /H %6 /CS /G /BPC 8 /F [/AHx /Fl] ID\n")
             .arg(placement.width())
             .arg(placement.height())
             .arg(placement.x())
             .arg(placement.y())
             .arg(grey.width())
             .arg(grey.height())
             .toLatin1() +
         qCompress(samples).mid(4).toHex() + ">\nEI Q\n";
}

// A Form XObject /Fm on the page that draws `content`.
void add_form(PdfBuilder& builder, int page, const QByteArray& content) {
  builder.add_form(builder.page_resources(page), "Fm", content, QPDFObjectHandle::newNull(), QRectF(0, 0, 612, 792));
  builder.add_raw_content(page, "/Fm Do");
}

bool holds(const QString& read, const QString& value) {
  const QString squeezed = enginetest::squeezed(read);
  return squeezed.contains(enginetest::squeezed(value)) || squeezed.contains(value.left(6)) ||
         squeezed.contains(value.right(7));
}

class InlineImages : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  enginetest::ProgramWorkers workers_;
  RedactionEngine engine_{redactor::load_config_from(QString(), QString())};
};

TEST_F(InlineImages, ScansDrawnInlineAreReadAndTheValueIsBurntOut) {
  struct Case {
    const char* name;
    QString value;
    std::function<void(PdfBuilder&, int page)> build;
    QString native{};  // native text that stays, when there is some
  };
  const Case cases[] = {
      {"a scan alone", SSN,
       [](PdfBuilder& b, int p) { b.add_raw_content(p, inline_scan(scanned_text("Applicant SSN " + SSN), WHOLE_PAGE)); }},
      {"a scan under a few native words", SSN,
       [](PdfBuilder& b, int p) {
         b.add_raw_content(p, inline_scan(scanned_text("Applicant SSN " + SSN), WHOLE_PAGE));
         b.add_text(p, 72, 40, QStringLiteral("Received by the county clerk"));
       },
       QStringLiteral("county clerk")},
      {"a scan in a Form", SSN,
       [](PdfBuilder& b, int p) { add_form(b, p, inline_scan(scanned_text("Applicant SSN " + SSN), WHOLE_PAGE)); }},
      // Page text enough for no page OCR: the inline image is read as a placed image.
      {"a scan placed beside native text", EMAIL,
       [](PdfBuilder& b, int p) {
         b.add_raw_content(p, inline_scan(scanned_text("Applicant mail " + EMAIL), QRectF(0, 0, 612, 396)));
         b.add_text(p, 72, 740, QStringLiteral("The attached form was received by the county clerk on Monday"));
       },
       QStringLiteral("county clerk")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder builder;
    c.build(builder, builder.add_page());
    QTemporaryDir dir;
    const AuditResult result = engine_.process_pdf(builder.save(dir.filePath(QStringLiteral("scan.pdf"))));
    EXPECT_GE(result.total_redactions, 1);
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(u'\n').toStdString();
    const QStringList found = testsupport::planted_values_found(result.output_file, {c.value});
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    // The value is burnt out of the scan, which stays beside it.
    const QString read = enginetest::ocr(enginetest::render(result.output_file, 150));
    EXPECT_FALSE(holds(read, c.value)) << read.toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("Applicant"))) << read.toStdString();
    if (!c.native.isEmpty()) {
      EXPECT_TRUE(enginetest::pdftotext(result.output_file).contains(c.native));
    }
  }
}

// A CMYK JPEG declaring 100000 x 100000 pixels without any data: Poppler would draw it for
// minutes inside one operator. Whether the page goes to OCR or has its images read where
// they are placed, the run ends soon, and never in success over the value beside it.
TEST_F(InlineImages, AnImageNoRendererDrawsInTimeEndsTheRunSoon) {
  const QByteArray huge = "q 612 0 0 792 0 0 cm BI /W 100000 /H 100000 /CS /CMYK /BPC 8 /F /DCT ID EI Q\n";
  struct Case {
    const char* name;
    QString text;
  };
  const Case cases[] = {
      {"a few words over it", "SSN " + SSN},
      {"a page of text over it", "The applicant named below was born in Ohio and holds the number " + SSN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder builder;
    const int page = builder.add_page();
    builder.add_raw_content(page, huge);
    builder.add_text(page, 40, 700, c.text, 10);
    QTemporaryDir dir;
    const QString input = builder.save(dir.filePath(QStringLiteral("huge.pdf")));
    // Processor time, which a busy machine does not stretch: no drawing runs on for minutes.
    const std::optional<std::chrono::milliseconds> cpu_before = sablepage::workers::own_tree_cpu_time();
    try {
      const AuditResult result = engine_.process_pdf(input);
      EXPECT_FALSE(result.warnings.isEmpty()) << "success over an image that was not read";
      const QStringList found = testsupport::planted_values_found(result.output_file, {SSN});
      EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    } catch (const std::exception& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("10000 megapixels"))) << e.what();
      EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("huge.pdf")});
    }
    ASSERT_TRUE(cpu_before);
    EXPECT_LT((*sablepage::workers::own_tree_cpu_time() - *cpu_before).count(), 60'000);
  }
}

// The same image drawn without the refusal: Poppler decodes it inside one operator, past
// any deadline checked between operators. In a worker process the drawing is killed soon
// after its deadline, and the next page is drawn by a fresh worker.
TEST_F(InlineImages, ARenderInsideOneOperatorIsKilledSoonAfterItsDeadline) {
  PdfBuilder builder;
  builder.add_raw_content(builder.add_page(),
                          "q 612 0 0 792 0 0 cm BI /W 100000 /H 100000 /CS /CMYK /BPC 8 /F /DCT ID EI Q\n");
  builder.add_text(builder.add_page(), 72, 700, QStringLiteral("Applicant"));
  QTemporaryDir dir;
  sablepage::Document doc = sablepage::Document::open(builder.save(dir.filePath(QStringLiteral("slow.pdf"))));
  // Counted in processor time, which a busy machine does not stretch: the worker that draws
  // (and is reaped into this process's children) stops using it soon after the deadline.
  const std::optional<std::chrono::milliseconds> cpu_before = sablepage::workers::own_tree_cpu_time();
  try {
    sablepage::render_in_worker(doc[0], 72, 1000);
    ADD_FAILURE() << "drawn";
  } catch (const sablepage::OCRError& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("its renderer was stopped"))) << e.what();
  }
  ASSERT_TRUE(cpu_before);
  EXPECT_LT((*sablepage::workers::own_tree_cpu_time() - *cpu_before).count(),
            1000 + sablepage::RENDER_KILL_MARGIN_MS + 5000);
  const std::optional<QImage> next = sablepage::render_in_worker(doc[1], 72);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->size(), QSize(612, 792));
  sablepage::workers::end_idle_workers();
  EXPECT_EQ(enginetest::child_processes(), 0);
}

}  // namespace
