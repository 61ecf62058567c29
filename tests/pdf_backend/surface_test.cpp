/*
 * Checks which backend name the process reports and accepts, and what records form field detection
 * makes of a page's widgets. The name is state shared by the whole process: the first test needs
 * to see the one taken from the environment, so it must run before the second, which ends by
 * setting another.
 */
#include "pdf_backend/backend.h"
#include "pdf_backend/fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pdf_backend;
using backendtest::open_built;
using testsupport::FieldOptions;
using testsupport::PdfBuilder;

// Run once as it is and once more each with PDF_BACKEND set to "other" and to the empty
// text (EXPECTED_PDF_BACKEND names the case).
TEST(BackendSelection, NameComesFromTheEnvironment) {
  // A null QString means the variable is unset, which expects the default name. The word "empty"
  // stands for an empty PDF_BACKEND, which must come back as empty text and not as the default.
  const QString expected_case = qEnvironmentVariable("EXPECTED_PDF_BACKEND");
  const QString expected = expected_case.isNull() ? QStringLiteral("sablepage")
                           : expected_case == QStringLiteral("empty") ? QString()
                                                                      : expected_case;
  EXPECT_EQ(get_backend(), expected);
  qputenv("PDF_BACKEND", "changed later");
  EXPECT_EQ(get_backend(), expected);  // read once
}

TEST(BackendSelection, OnlyTheOneBackendCanBeSelected) {
  const QString before = get_backend();
  // The match is case-sensitive, so "Sablepage" is refused too. The name is compared with the
  // earlier one because that may itself be "other" or empty, taken unchecked from the environment.
  for (const QString& name : {QStringLiteral("other"), QStringLiteral("Sablepage"), QStringLiteral("")}) {
    try {
      set_backend(name);
      FAIL() << "accepted " << name.toStdString();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()),
                QStringLiteral("Unknown backend: '%1' (expected 'sablepage')").arg(name));
    }
    EXPECT_EQ(get_backend(), before);
  }
  set_backend(QStringLiteral("sablepage"));
  EXPECT_EQ(get_backend(), QStringLiteral("sablepage"));
}

TEST(FormFields, OneTrimmedRecordPerWidget) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  const int page = builder.add_page();
  builder.add_field(page, FieldOptions{.name = QStringLiteral("empty"), .rect = QRectF(50, 700, 100, 20)});
  builder.add_field(page, FieldOptions{.name = QStringLiteral("blank"), .value = QStringLiteral("   "),
                                       .rect = QRectF(50, 670, 100, 20)});
  builder.add_field(page, FieldOptions{.name = QStringLiteral("name"), .value = QStringLiteral("  Jane Roe "),
                                       .rect = QRectF(50, 640, 100, 20)});
  builder.add_field(page, FieldOptions{.name = QStringLiteral("check"), .type = QStringLiteral("/Btn"),
                                       .value = QStringLiteral("/Yes"), .rect = QRectF(50, 610, 20, 20)});
  // Two widgets under one field give two records, so with the four fields above the page has six.
  builder.add_field(page, FieldOptions{.name = QStringLiteral("twice"), .value = QStringLiteral("Same"),
                                       .rect = QRectF(300, 700, 100, 20), .widget_kids = 2});
  Document doc = open_built(builder, dir);

  EXPECT_TRUE(detect_form_fields(doc[0]).isEmpty());
  const QList<FormField> fields = detect_form_fields(doc[1]);
  ASSERT_EQ(fields.size(), 6);
  // The object number is taken from the result, as the test cannot know it. Heights are turned
  // over on a page 792 high: 792 - 720 = 72 and 792 - 700 = 92.
  EXPECT_EQ(fields[0], (FormField{fields[0].xref, 7, QString(), Rect(50, 72, 150, 92), 1}));
  EXPECT_EQ(fields[1].value, QString());
  EXPECT_EQ(fields[2].value, QStringLiteral("Jane Roe"));
  EXPECT_EQ(fields[3].field_type, 2);
  EXPECT_EQ(fields[3].value, QStringLiteral("/Yes"));
  EXPECT_EQ(fields[4].value, fields[5].value);
  // The widgets of one field share its value, so the object number is what tells them apart.
  EXPECT_NE(fields[4].xref, fields[5].xref);
  EXPECT_EQ(detect_form_fields(doc[1]), fields);
  EXPECT_EQ(qHash(detect_form_fields(doc[1])[2]), qHash(fields[2]));
}
