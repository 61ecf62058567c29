/*
 * Checks how a page's annotations are read and deleted, on documents put together with PdfBuilder
 * and on one corpus file. The helpers append raw annotation dictionaries to a page's /Annots; a
 * test then opens the built file and compares what text_annotations() returns with what was
 * written. The deletion tests pass xref numbers to delete_annotations(), compare the returned
 * count and read the page again; three of them also search the saved file. Numbers taken from the
 * builder have to stay the same in the opened file, since they are used to name annotations there.
 */
#include "pdf_backend/backend.h"
#include "pdf_backend/fixtures.h"
#include "support/corpus.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pdf_backend;
using backendtest::open_built;
using testsupport::PdfBuilder;

namespace {

// The handle refers to the array held by the page, so appending to it changes the page. A missing
// or non-array /Annots is replaced by an empty array first, which also makes a bare call enough to
// give a page an empty /Annots.
QPDFObjectHandle annots_of(PdfBuilder& builder, int page) {
  QPDFObjectHandle page_dict = builder.page_dict(page);
  if (!page_dict.getKey("/Annots").isArray()) page_dict.replaceKey("/Annots", QPDFObjectHandle::newArray());
  return page_dict.getKey("/Annots");
}

// An indirect annotation dictionary parsed from `dict`, appended to the page's /Annots.
QPDFObjectHandle add_raw_annotation(PdfBuilder& builder, int page, const std::string& dict) {
  // Being indirect gives the annotation an object number, which add_note_with_popup returns and
  // the tests use as its xref.
  QPDFObjectHandle annot = builder.qpdf().makeIndirectObject(QPDFObjectHandle::parse(dict));
  annots_of(builder, page).appendItem(annot);
  return annot;
}

// A note whose popup repeats its text, both in the page's /Annots.
std::pair<int, int> add_note_with_popup(PdfBuilder& builder, int page, const std::string& text) {
  // The text goes into a PDF literal string unescaped, so callers must pass text without
  // backslashes or unbalanced parentheses.
  QPDFObjectHandle note = add_raw_annotation(
      builder, page, "<< /Type /Annot /Subtype /Text /Rect [100 600 120 620] /Contents (" + text + ") >>");
  QPDFObjectHandle popup = add_raw_annotation(
      builder, page, "<< /Type /Annot /Subtype /Popup /Rect [130 500 330 600] /Contents (" + text + ") >>");
  // The two entries point at each other, so they can only be set once both objects exist. The
  // cycle is harmless because both are indirect and are written as references.
  popup.replaceKey("/Parent", note);
  note.replaceKey("/Popup", popup);
  return {note.getObjectID(), popup.getObjectID()};
}

// Keeps the order of the texts, so a test can compare which kinds were found and in what sequence
// without their contents.
QList<QString> kinds(const TextAnnotation& a) {
  QList<QString> out;
  for (const auto& [kind, text] : a.texts) out << kind;
  return out;
}

}  // namespace

// Eight entries go into /Annots and five come back: the note, the link, the "Jane" free text, the
// rich one and the one without a subtype. The popup shows up only as the note's popup_xref, and
// the blank free text and the form widget are left out.
TEST(TextAnnotations, TextsByKindRectanglesAndPopups) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  const auto [note, popup] = add_note_with_popup(builder, page, "Call Jane");
  add_raw_annotation(builder, page, "<< /Subtype /Link /Rect [10 10 50 20] /A << /S /URI /URI (https://example.org/jane) >> >>");
  add_raw_annotation(builder, page, "<< /Subtype /FreeText /Rect [10 30 50 40] /Contents (   ) >>");
  add_raw_annotation(builder, page, "<< /Subtype /FreeText /Rect [1 2 3] /Contents (  Jane  ) >>");
  add_raw_annotation(builder, page,
                     "<< /Subtype /FreeText /Rect [500 700 100 650] /RC (<p>Rich</p>) /T (Author) /Contents (c) >>");
  add_raw_annotation(builder, page, "<< /Rect [0 0 1 1] /Contents (no subtype) >>");
  builder.add_field(page, testsupport::FieldOptions{.name = QStringLiteral("w"), .value = QStringLiteral("widget text"),
                                                    .rect = QRectF(300, 300, 100, 20)});
  Document doc = open_built(builder, dir);

  const QList<TextAnnotation> annotations = doc[0].text_annotations();
  ASSERT_EQ(annotations.size(), 5);
  EXPECT_EQ(annotations[0].xref, note);
  EXPECT_EQ(annotations[0].subtype, QStringLiteral("/Text"));
  EXPECT_EQ(annotations[0].popup_xref, popup);
  // PDF measures y from the bottom and Rect from the top. On this page, 792 high, y 600 to 620
  // becomes 792 - 620 = 172 to 792 - 600 = 192.
  EXPECT_EQ(annotations[0].rect, Rect(100, 172, 120, 192));

  EXPECT_EQ(annotations[1].texts, (QList<std::pair<QString, QString>>{{"uri", "https://example.org/jane"}}));
  EXPECT_EQ(annotations[2].texts, (QList<std::pair<QString, QString>>{{"contents", "  Jane  "}}));
  // A /Rect of three numbers gives an all-zero rectangle, but the annotation is still listed, with
  // the spaces around its text kept.
  EXPECT_EQ(annotations[2].rect, Rect(0, 0, 0, 0));
  // The kinds come in a fixed order, not as written: the dictionary above has /RC and /T before
  // /Contents.
  EXPECT_EQ(kinds(annotations[3]), QList<QString>({"contents", "rc", "title"}));
  // Each tag of the rich text is replaced by a space, so <p>Rich</p> has one on either side.
  EXPECT_EQ(annotations[3].texts[1].second, QStringLiteral(" Rich "));
  // The corners were written right to left, [500 700 100 650], and come back ordered: x 100 to
  // 500, y 792 - 700 = 92 to 792 - 650 = 142.
  EXPECT_EQ(annotations[3].rect, Rect(100, 92, 500, 142));
  EXPECT_EQ(annotations[4].subtype, QStringLiteral("None"));
}

TEST(TextAnnotations, PagesWithoutAnnotations) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  const int empty = builder.add_page();
  // Called only for its side effect: this page gets an empty /Annots, while the first is left as
  // the builder made it.
  annots_of(builder, empty);
  Document doc = open_built(builder, dir);
  for (int page = 0; page < 2; ++page) EXPECT_TRUE(doc[page].text_annotations().isEmpty()) << page;
}

// An entry of another type than a text string is read for the texts it holds; one that
// cannot be read is named, and the note's other entries and appearance are read all the same.
TEST(TextAnnotations, EntriesOfOtherTypesAreReadForWhatTheyHold) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  // The strings are collected from the nested values and joined with ", ". /More comes before /Not
  // in the result because QPDF keeps dictionary keys sorted, hence "a, b, text".
  add_raw_annotation(builder, page, "<< /Subtype /Text /Contents << /Not (text) /More [(a) (b)] >> >>");
  QPDFObjectHandle note = add_raw_annotation(builder, page, "<< /Subtype /Stamp /T (Author) >>");
  QPDF& pdf = builder.qpdf();
  note.replaceKey("/Subj", QPDFObjectHandle::newStream(&pdf, "Filed"));
  QPDFObjectHandle sealed = QPDFObjectHandle::newStream(&pdf, "hidden");
  // No decoder exists for this filter name, so the stream's data cannot be read. /Contents must
  // then appear in unread_entries and not among the texts, while /T and /Subj are still returned.
  sealed.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/NoSuchDecode"));
  note.replaceKey("/Contents", sealed);
  // A /Subtype that is not a name is reported as "None", the same as a missing one.
  add_raw_annotation(builder, page, "<< /Subtype << /Odd 1 >> /Contents (kept) >>");
  Document doc = open_built(builder, dir);
  const QList<TextAnnotation> annotations = doc[page].text_annotations();
  ASSERT_EQ(annotations.size(), 3);
  EXPECT_EQ(annotations[0].texts, (QList<std::pair<QString, QString>>{{"contents", "a, b, text"}}));
  EXPECT_EQ(annotations[1].texts, (QList<std::pair<QString, QString>>{{"title", "Author"}, {"subject", "Filed"}}));
  EXPECT_EQ(annotations[1].unread_entries, QStringList({QStringLiteral("the /Contents entry")}));
  EXPECT_EQ(annotations[2].subtype, QStringLiteral("None"));
  EXPECT_EQ(annotations[2].texts.value(0).second, QStringLiteral("kept"));
}

TEST(DeleteAnnotations, ANoteGoesWithItsPopupAndLeavesNoTrace) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  builder.add_text(page, 72, 700, QStringLiteral("Body text"));
  builder.add_annotation(page, QStringLiteral("/Text"), QRectF(10, 10, 20, 20), QStringLiteral("Keep this note"));
  const auto [note, popup] = add_note_with_popup(builder, page, "Secret 4711");
  Document doc = open_built(builder, dir);

  EXPECT_EQ(doc[0].delete_annotations({}), 0);
  EXPECT_EQ(doc[0].delete_annotations({99999}), 0);
  // One number is passed but two entries go, because the popup linked through /Popup is removed
  // and counted too.
  EXPECT_EQ(doc[0].delete_annotations({note}), 2);
  const QList<TextAnnotation> left = doc[0].text_annotations();
  ASSERT_EQ(left.size(), 1);
  EXPECT_EQ(left[0].texts[0].second, QStringLiteral("Keep this note"));

  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  // Text inside compressed streams would not be found by a byte search, so the check for absence
  // needs the uncompressed form. The note and its popup both held the string, so one left behind
  // would show.
  const QByteArray saved = backendtest::uncompressed(out);
  EXPECT_FALSE(saved.contains("Secret 4711"));
  EXPECT_TRUE(saved.contains("Keep this note"));
  EXPECT_TRUE(backendtest::pdftotext(out).contains(QStringLiteral("Body text")));
}

TEST(DeleteAnnotations, APopupAloneAndEveryEntry) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  const auto [note, popup] = add_note_with_popup(builder, page, "Note");
  Document doc = open_built(builder, dir);

  // Deleting a popup does not take its note along. The list has one entry before and after, as
  // popups are not listed, so the count of 1 is what shows the removal.
  EXPECT_EQ(doc[0].delete_annotations({popup}), 1);
  ASSERT_EQ(doc[0].text_annotations().size(), 1);
  EXPECT_EQ(doc[0].delete_annotations({note}), 1);  // its popup is gone already
  EXPECT_TRUE(doc[0].text_annotations().isEmpty());
  // A number that no longer matches an entry is ignored, not an error.
  EXPECT_EQ(doc[0].delete_annotations({note}), 0);

  // Every entry removed: the key stays, as an empty array.
  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  EXPECT_TRUE(QString::fromLatin1(backendtest::uncompressed(out)).contains(QRegularExpression(QStringLiteral("/Annots \\[\\s*\\]"))));
}

// Annotations written into the /Annots array directly have no object number of their own:
// each is named by its position, and deleting one leaves the others.
TEST(DeleteAnnotations, DirectAnnotationsOfARealFileGoOneByOne) {
  QTemporaryDir dir;
  const QString copy =
      testsupport::copy_into(dir, testsupport::corpus_path(QStringLiteral("024-annotations/annotated_pdf.pdf")));
  Document doc = Document::open(copy);
  const QList<TextAnnotation> before = doc[0].text_annotations();
  ASSERT_FALSE(before.isEmpty());
  QSet<int> refs;
  for (const TextAnnotation& a : before) {
    // Negative numbers mark annotations without an object number, which keeps them apart from real
    // object numbers. The set below has as many members as the list only if no two share one.
    EXPECT_LT(a.xref, 0);
    refs.insert(a.xref);
  }
  EXPECT_EQ(refs.size(), before.size());
  EXPECT_EQ(doc[0].delete_annotations({0}), 0);

  EXPECT_EQ(doc[0].delete_annotations({before[0].xref}), 1);
  // The names are read afresh because they depend on positions, which shift once an entry is
  // removed; those in `before` may no longer fit.
  const QList<TextAnnotation> after = doc[0].text_annotations();
  ASSERT_EQ(after.size(), before.size() - 1);
  QSet<int> rest;
  for (const TextAnnotation& a : after) rest.insert(a.xref);
  // At least, not exactly, since removed popups are counted although text_annotations() does not
  // list them.
  EXPECT_GE(doc[0].delete_annotations(rest), after.size());
  EXPECT_TRUE(doc[0].text_annotations().isEmpty());

  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  EXPECT_FALSE(backendtest::uncompressed(out).contains("This is a text annotation."));
}
