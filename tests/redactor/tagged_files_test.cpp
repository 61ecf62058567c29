// Tagged PDFs: those made by LibreOffice Writer and Chromium (tests/data/producers, remade by
// the script beside them), with a mailto: link whose annotation the structure tree also
// references, and one built here with an alternate text deeper than the tree walk goes.
// Each redacted output is read from outside, every object of it included.

#include "redactor/engine.h"
#include "redactor/engine_fixtures.h"
#include "redactor/verification.h"

#include "support/leaks.h"
#include "support/pdf_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace {

const QString EMAIL = QStringLiteral("marisol.quintero@example.net");

QString producer_file(const QString& name) {
  return QStringLiteral(SORVANIX_SOURCE_DIR "/tests/data/producers/") + name;
}

class TaggedProducer : public ::testing::TestWithParam<const char*> {};

TEST_P(TaggedProducer, TheLinkWithTheAddressLeavesTheFileAndTheTextBesideItStays) {
  QTemporaryDir dir;
  const QString input = dir.filePath(QStringLiteral("letter.pdf"));
  ASSERT_TRUE(QFile::copy(producer_file(QString::fromLatin1(GetParam())), input));
  ASSERT_TRUE(enginetest::decompressed(input).contains("/OBJR"));

  const redactor::RedactionConfig config = redactor::load_config_from(QString(), QString());
  redactor::RedactionEngine engine(config);
  const redactor::AuditResult result = engine.process_pdf(input);

  EXPECT_EQ(testsupport::planted_values_found(result.output_file, {EMAIL}), QStringList());
  const QString text = enginetest::pdftotext(result.output_file);
  EXPECT_TRUE(text.contains(QStringLiteral("Please reply to"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("about the renewal"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Thank you for staying with us"))) << text.toStdString();
  // Only the link left the tree: the output is still a tagged file.
  const QByteArray objects = enginetest::decompressed(result.output_file);
  EXPECT_TRUE(objects.contains("/StructTreeRoot"));
  EXPECT_FALSE(objects.contains("/OBJR"));

  const redactor::Verification check =
      redactor::OutputVerifier(config).verify(result.output_file, redactor::collect_verification_targets(result, {}));
  EXPECT_EQ(check.failures, QStringList());
  EXPECT_EQ(check.errors, QStringList());
}

INSTANTIATE_TEST_SUITE_P(Exports, TaggedProducer,
                         ::testing::Values("tagged_link_writer.pdf", "tagged_link_chromium.pdf"),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "LibreOfficeWriter" : "Chromium");
                         });

// The SSN in an /Alt 65 levels below the root of the structure tree, on the page that shows
// it: the walk cannot read that deep, so the tree leaves the file whole and the SSN with it.
TEST(TaggedFile, AnAlternateTextDeeperThanTheWalkLeavesWithTheWholeTree) {
  const QString ssn = QStringLiteral("457-55-5462");
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  const int page = b.add_page();
  b.add_text(page, 72, 700, QStringLiteral("Employee SSN ") + ssn + QStringLiteral(" on file"));
  QPDF& q = b.qpdf();
  QPDFObjectHandle root = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>"));
  QPDFObjectHandle node = root;
  for (int depth = 1; depth <= 65; ++depth) {
    QPDFObjectHandle element = q.makeIndirectObject(QPDFObjectHandle::parse("<< /S /Div >>"));
    element.replaceKey("/Pg", b.page_dict(page));
    node.replaceKey("/K", element);
    node = element;
  }
  node.replaceKey("/Alt", QPDFObjectHandle::newUnicodeString(("SSN " + ssn).toStdString()));
  q.getRoot().replaceKey("/StructTreeRoot", root);
  const QString input = b.save(dir.filePath(QStringLiteral("deep.pdf")));
  ASSERT_TRUE(enginetest::decompressed(input).contains("/StructTreeRoot"));

  redactor::RedactionEngine engine(redactor::load_config_from(QString(), QString()));
  const redactor::AuditResult result = engine.process_pdf(input);
  EXPECT_EQ(testsupport::planted_values_found(result.output_file, {ssn}), QStringList());
  const QString text = enginetest::pdftotext(result.output_file);
  EXPECT_TRUE(text.contains(QStringLiteral("Employee SSN"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("on file"))) << text.toStdString();
}

}  // namespace
