/*
 * Drives the replacement text dialog and the export preview dialog with simulated keys and clicks,
 * then reads back the result code and the values their getters return. The table-driven tests
 * build a new dialog for each row, so no typed text or result code carries over to the next.
 * Dialogs are opened with show(), which returns at once and leaves the test free to send events
 * and inspect the dialog after it closes. FakeDialogs stands in for the folder chooser, recording
 * requests and answering with a preset folder.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <optional>
#include <gtest/gtest.h>

#include "gui/support/fake_dialogs.h"
#include "gui/batch/export_preview_dialog.h"
#include "gui/review/replacement_dialog.h"

namespace {

using gui::ExportPreviewDialog;
using gui::ReplacementDialog;

TEST(ReplacementDialog, StripsWhiteSpaceAtTheEndsOnly) {
  struct Case {
    QString typed;
    QString expected;
  };
  // U+001C is the row that QString::trimmed() would fail, because QChar::isSpace() does not count
  // that character. The same characters between A and B must survive.
  const Case cases[] = {
      {"[CLIENT]", "[CLIENT]"},
      {"  [CLIENT]\t", "[CLIENT]"},
      {QStringLiteral("\u001CA\u001CB\u001C"), QStringLiteral("A\u001CB")},
      {QStringLiteral("\u0085A\u0085B\u0085"), QStringLiteral("A\u0085B")},
      {QStringLiteral("\u00A0A\u00A0B\u00A0"), QStringLiteral("A\u00A0B")},
      {QStringLiteral("\u3000A\u3000B\u3000"), QStringLiteral("A\u3000B")},
      {QStringLiteral("\u200BA\u200B"), QStringLiteral("\u200BA\u200B")},  // zero width space is not white space
      {"     ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    ReplacementDialog dialog(c.typed);
    // The field keeps the text as given; the trimming shows only in get_replacement().
    EXPECT_EQ(dialog.input()->text(), c.typed);
    dialog.show();
    QTest::keyClick(dialog.input(), Qt::Key_Return);  // OK is the default button
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.typed.toStdString();
    EXPECT_EQ(dialog.get_replacement(), c.expected) << c.typed.toStdString();
  }
}

TEST(ReplacementDialog, EmptyFieldShowsThePlaceholderAndKeepsItsMinimumWidth) {
  ReplacementDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Set Replacement Text");
  EXPECT_TRUE(dialog.input()->text().isEmpty());
  EXPECT_EQ(dialog.input()->placeholderText(), "Leave empty to clear replacement");
  // Asks for less than the minimum: a request for 100 pixels must still come out at 300 or more.
  dialog.resize(100, 80);
  dialog.show();
  EXPECT_GE(dialog.width(), 300);
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(ExportPreviewDialog, ResultsFromTheFields) {
  struct Case {
    const char* name;
    QString dir;
    QString suffix;             // the constructor's suffix
    // An unset optional leaves the text the constructor put in the field, while one holding
    // QString() empties the field.
    std::optional<QString> typed_dir;
    std::optional<QString> typed_suffix;
    QString folder;             // output_folder()
    QString result_suffix;      // output_suffix()
  };
  const Case cases[] = {
      {"accepted at once", "/home/u/docs", "_clean", {}, {}, "/home/u/docs", "_clean"},
      {"default suffix blank in the field", "/d", "  _x  ", {}, {}, "/d", "_x"},
      {"empty default suffix", "/d", "", {}, {}, "/d", "_redacted"},
      {"suffix typed with blanks", "/d", "_redacted", {}, QStringLiteral("  _final \t"), "/d", "_final"},
      {"suffix cleared", "/d", "_redacted", {}, QString(), "/d", "_redacted"},
      {"suffix of blanks only", "/d", "_redacted", {}, QStringLiteral("   "), "/d", "_redacted"},
      {"folder with end blanks", "/d", "_redacted", QStringLiteral("  /out dir  "), {}, "  /out dir  ", "_redacted"},
      {"folder cleared", "/d", "_redacted", QString(), {}, "", "_redacted"},
  };
  for (const Case& c : cases) {
    ExportPreviewDialog dialog(c.dir, c.suffix);
    dialog.show();
    if (c.typed_dir) dialog.dir_edit()->setText(*c.typed_dir);
    if (c.typed_suffix) dialog.suffix_edit()->setText(*c.typed_suffix);
    QTest::mouseClick(dialog.export_button(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name;
    // The folder comes back as typed, end blanks included. The suffix is trimmed and falls back
    // when nothing is left: "  _final \t" gives "_final", "   " gives "_redacted".
    EXPECT_EQ(dialog.output_folder(), c.folder) << c.name;
    EXPECT_EQ(dialog.output_suffix(), c.result_suffix) << c.name;
  }
}

TEST(ExportPreviewDialog, LayoutDefaultsAndCancel) {
  ExportPreviewDialog dialog("/in", "");
  EXPECT_EQ(dialog.windowTitle(), "Export Redacted PDFs");
  EXPECT_EQ(dialog.minimumWidth(), 420);
  EXPECT_EQ(dialog.suffix_edit()->text(), "_redacted");
  EXPECT_EQ(dialog.suffix_edit()->placeholderText(), "_redacted");
  EXPECT_TRUE(dialog.export_button()->isDefault());
  dialog.show();
  QTest::keyClick(dialog.suffix_edit(), Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  ExportPreviewDialog cancelled("/in");
  cancelled.show();
  QTest::mouseClick(cancelled.cancel_button(), Qt::LeftButton);
  EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

TEST(ExportPreviewDialog, BrowseSetsTheFolderUnlessCancelled) {
  testsupport_gui::FakeDialogs fake;
  ExportPreviewDialog dialog("/start here");
  dialog.show();
  QTest::mouseClick(dialog.browse_button(), Qt::LeftButton);
  // The start folder in the recorded request is the text the dialog was built with. With no folder
  // preset, the fake acts like a cancelled chooser.
  EXPECT_EQ(fake.calls, QStringList{"folder|Choose Output Directory|/start here"});
  EXPECT_EQ(dialog.output_folder(), "/start here");
  EXPECT_EQ(dialog.result(), 0);  // Browse neither accepts nor rejects

  fake.folder = "/chosen";
  QTest::mouseClick(dialog.browse_button(), Qt::LeftButton);
  EXPECT_EQ(dialog.output_folder(), "/chosen");
  // result() is 0 both for an open dialog and for a rejected one, so visibility is what proves
  // that Browse left it open.
  EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
