/*
 * Checks what clearing a document removes and what it must leave: metadata and page leftovers,
 * outline titles, attachments and scripts, and the values and state names of form fields. Many
 * tests build a small PDF, save it to a temporary directory, open it as a Document and call the
 * operation under test. The result is read from qpdf's object tree or, where no copy may survive
 * anywhere, from the saved file dumped as plain text. Tests of odd field structures work on a QPDF
 * in memory instead, so that handles taken while building it show the changes directly.
 */
#include "sablepage/_core/document.h"
#include "sablepage/metadata/inspector.h"
#include "sablepage/metadata/stripper.h"
#include "sablepage/text/extraction/miner_session.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sablepage;
using testsupport::FieldOptions;
using testsupport::PdfBuilder;
using testsupport::run_tool;

namespace {

// The field dictionary named `name` among the top-level fields of an opened document
// (object numbers change when a file is written, so tests find fields by name).
QPDFObjectHandle field_named(const Document& doc, const char* name) {
  QPDFObjectHandle fields = doc.pikepdf_obj()->qpdf().getRoot().getKey("/AcroForm").getKey("/Fields");
  for (int i = 0; i < fields.getArrayNItems(); ++i) {
    QPDFObjectHandle field = fields.getArrayItem(i);
    if (field.getKey("/T").getUTF8Value() == name) return field;
  }
  // A fatal assertion needs a function that returns void, so the failure is recorded here and the
  // calling test goes on with a null handle.
  ADD_FAILURE() << "no field " << name;
  return QPDFObjectHandle::newNull();
}

// The file rewritten for a byte search: --qdf uncompresses the streams, and without object streams
// each object stands in the file as plain text. The "-" sends the result to standard output, which
// run_tool returns.
QByteArray qdf_of(const QString& path) {
  return run_tool(QStringLiteral("qpdf"),
                  {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), path, QStringLiteral("-")});
}

}  // namespace

TEST(Sanitation, StrippedOutputHoldsNoMetadataOrResidue) {
  QTemporaryDir dir;
  PdfBuilder builder;
  for (int i = 0; i < 3; ++i) {
    const int page = builder.add_page();
    builder.add_text(page, 72, 700, QStringLiteral("Body %1").arg(i));
    builder.add_thumbnail(page);
    builder.add_piece_info(page);
  }
  builder.add_catalog_piece_info();
  builder.set_info(QStringLiteral("/Title"), QStringLiteral("Tax return of Jane Roe"));
  builder.set_info(QStringLiteral("/Author"), QStringLiteral("Jane Roe"));
  builder.set_xmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'><dc:title>XMP Jane Roe</dc:title></x:xmpmeta>");
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("in.pdf"))));

  // Opening alone must not count as a change, or the two checks after it would say nothing about
  // the strip calls.
  EXPECT_FALSE(is_dirty(doc.pikepdf_obj().get()));
  doc.strip_metadata();
  EXPECT_FALSE(is_dirty(doc.pikepdf_obj().get()));  // metadata is not page content
  // The document has pages 0 to 2. The repeated 2 and the indexes -1 and 3 on either side of the
  // range must do no harm.
  doc.strip_redaction_residue({0, 1, 2, 2, -1, 3});
  EXPECT_TRUE(is_dirty(doc.pikepdf_obj().get()));

  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  const QByteArray qdf = qdf_of(out);
  // An empty dump would pass every check for absence below.
  ASSERT_FALSE(qdf.isEmpty());
  // Both the planted texts and the keys that held them are searched for, so an emptied entry left
  // behind fails too.
  for (const char* gone : {"Jane Roe", "/Info", "/Metadata", "xmpmeta", "/Thumb", "/PieceInfo"}) {
    EXPECT_FALSE(qdf.contains(gone)) << gone;
  }
  // Page text is still there, which also shows that the dump really exposes stream contents to the
  // search.
  EXPECT_TRUE(qdf.contains("Body 1"));
}

TEST(Sanitation, ResidueStripOfEmptyListStillClearsTheCatalog) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  builder.add_thumbnail(page);
  builder.add_catalog_piece_info();
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("in.pdf"))));
  // An empty list means no pages, not all of them: the page keeps its /Thumb, while the catalog's
  // /PieceInfo goes and the document becomes dirty.
  doc.strip_redaction_residue({});
  EXPECT_TRUE(is_dirty(doc.pikepdf_obj().get()));
  EXPECT_FALSE(doc.pikepdf_obj()->qpdf().getRoot().hasKey("/PieceInfo"));
  EXPECT_TRUE(doc[0].pikepdf_page().hasKey("/Thumb"));
}

TEST(Sanitation, MetadataToolsCopyOrStripInPlace) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  builder.set_info(QStringLiteral("/Title"), QStringLiteral("T"));
  builder.set_info(QStringLiteral("/Author"), QStringLiteral("A"));
  builder.set_xmp("<x/>");
  const QString path = builder.save(dir.filePath(QStringLiteral("in.pdf")));
  Document doc = Document::open(path);

  MetadataInspector inspector(doc);
  EXPECT_EQ(inspector.title(), QStringLiteral("T"));
  EXPECT_EQ(inspector.author(), QStringLiteral("A"));
  // An entry that is not in the file gives no value, which callers can tell from an empty string.
  EXPECT_FALSE(inspector.subject().has_value());
  EXPECT_TRUE(inspector.has_xmp());
  // Field names keep the slash of the PDF key and come in sorted order, not in the order they were
  // set.
  EXPECT_EQ(inspector.all_fields().keys(), (QStringList{QStringLiteral("/Author"), QStringLiteral("/Title")}));

  // Works on a copy. The copy still reports the path of the source, and the XMP found in doc three
  // checks further on shows that the original was not touched.
  Document stripped = MetadataStripper::strip_all(doc);
  EXPECT_EQ(stripped.source_path(), path);
  EXPECT_FALSE(MetadataInspector(stripped).title().has_value());
  EXPECT_FALSE(MetadataInspector(stripped).has_xmp());
  EXPECT_TRUE(MetadataInspector(doc).has_xmp());
  // The two partial strips complement each other: this one leaves the XMP packet, the next one
  // leaves the title in the document information.
  EXPECT_TRUE(MetadataInspector(MetadataStripper::strip_standard(doc)).has_xmp());
  EXPECT_EQ(MetadataInspector(MetadataStripper::strip_xmp(doc)).title(), QStringLiteral("T"));

  QPDF& qpdf = doc.pikepdf_obj()->qpdf();
  // The in-place form hands back the very object it was given. The document owns that object, so a
  // new inspector on doc sees the fields gone.
  EXPECT_EQ(&MetadataStripper::strip_all_inplace(qpdf), &qpdf);
  EXPECT_TRUE(MetadataInspector(doc).all_fields().isEmpty());
}

TEST(Sanitation, OutlineTitlesInExpandedOrderCappedAndLoopSafe) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  // The number beside each title is its depth. Expanded order puts a parent before its children
  // and these before the parent's next sibling, so both children of "One" come before "Two".
  builder.add_outline({{QStringLiteral("One"), 0}, {QStringLiteral("One.a"), 1}, {QStringLiteral("One.b"), 1},
                       {QStringLiteral("Two"), 0}});
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("o.pdf"))));
  EXPECT_EQ(doc.outline_titles(),
            (QStringList{QStringLiteral("One"), QStringLiteral("One.a"), QStringLiteral("One.b"), QStringLiteral("Two")}));

  // A /Next chain that loops back ends without repeating titles.
  QPDFObjectHandle outlines = doc.pikepdf_obj()->qpdf().getRoot().getKey("/Outlines");
  QPDFObjectHandle first = outlines.getKey("/First");
  // The top level now runs One, Two, One and so on. The titles must still number four, so the walk
  // has to end at an item it has already met.
  outlines.getKey("/Last").replaceKey("/Next", first);
  EXPECT_EQ(doc.outline_titles().size(), 4);

  PdfBuilder big;
  big.add_page();
  QList<QPair<QString, int>> items;
  // More items than the cap of 512: T0 to T511 are returned and the last 88 are dropped, without
  // an error.
  for (int i = 0; i < 600; ++i) items.append({QStringLiteral("T%1").arg(i), 0});
  big.add_outline(items);
  Document many = Document::open(big.save(dir.filePath(QStringLiteral("many.pdf"))));
  const QStringList titles = many.outline_titles();
  ASSERT_EQ(titles.size(), 512);
  EXPECT_EQ(titles.front(), QStringLiteral("T0"));
  EXPECT_EQ(titles.back(), QStringLiteral("T511"));
}

TEST(Sanitation, CorpusOutlinesAndAttachment) {
  // Files from the corpus show that the readers also cope with structures PdfBuilder did not
  // write. The outlined file has no attachment and so serves as the negative case.
  Document outlined = Document::open(testsupport::corpus_path(QStringLiteral("006-pdflatex-outline/pdflatex-outline.pdf")));
  EXPECT_FALSE(outlined.outline_titles().isEmpty());
  Document attached = Document::open(testsupport::corpus_path(QStringLiteral("025-attachment/with-attachment.pdf")));
  EXPECT_FALSE(attached.attachment_names().isEmpty());
  EXPECT_TRUE(outlined.attachment_names().isEmpty());
}

TEST(Sanitation, AttachmentsAndJavaScriptProbes) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  builder.add_attachment(QStringLiteral("passport.jpg"), "data");
  builder.add_javascript(QStringLiteral("init"), QStringLiteral("app.alert(1)"));
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("a.pdf"))));
  EXPECT_EQ(doc.attachment_names(), QStringList{QStringLiteral("passport.jpg")});
  EXPECT_TRUE(doc.has_javascript());

  PdfBuilder open_action;
  open_action.add_page();
  // A script that runs on opening must be found even though this document has no script added by
  // name.
  open_action.set_open_action_javascript(QStringLiteral("app.alert(2)"));
  EXPECT_TRUE(Document::open(open_action.save(dir.filePath(QStringLiteral("b.pdf")))).has_javascript());

  PdfBuilder plain;
  plain.add_page();
  // An /OpenAction by itself is no script: the kind of action named by /S decides, and /URI must
  // not count.
  plain.qpdf().getRoot().replaceKey("/OpenAction", QPDFObjectHandle::parse("<< /S /URI /URI (https://example.org) >>"));
  Document uri = Document::open(plain.save(dir.filePath(QStringLiteral("c.pdf"))));
  EXPECT_FALSE(uri.has_javascript());
  EXPECT_TRUE(uri.attachment_names().isEmpty());
}

TEST(ClearFormField, ClearsTheWholeFieldEveryWidgetAndTheXfaPacket) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  FieldOptions field;
  field.name = QStringLiteral("ssn");
  // The same number is planted as value, rich value and default, and again in the XFA packet, so
  // that clearing just one of them leaves a copy for the search to find.
  field.value = QStringLiteral("123-45-6789");
  field.rich_value = QStringLiteral("<p>123-45-6789</p>");
  field.default_value = QStringLiteral("123-45-6789");
  field.rect = QRectF(100, 600, 200, 20);
  field.widget_kids = 2;
  builder.add_field(page, field);
  FieldOptions other;
  other.name = QStringLiteral("city");
  other.value = QStringLiteral("Springfield");
  other.rect = QRectF(100, 500, 200, 20);
  builder.add_field(page, other);
  builder.add_xfa("<xdp:xdp><datasets>123-45-6789</datasets></xdp:xdp>");
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("f.pdf"))));

  // Clear through the first widget kid: the value lives on the parent.
  QPDFObjectHandle kids = field_named(doc, "ssn").getKey("/Kids");
  // The call takes an object number, here that of one widget. It has to climb to the parent and
  // also reach the second widget.
  doc.clear_form_field(kids.getArrayItem(0).getObjGen().getObj());
  EXPECT_TRUE(is_dirty(doc.pikepdf_obj().get()));

  const QString out = dir.filePath(QStringLiteral("out.pdf"));
  doc.save(out);
  const QByteArray qdf = qdf_of(out);
  EXPECT_FALSE(qdf.contains("123-45-6789"));
  // The packet carries its own copy of the form data, so it goes as a whole.
  EXPECT_FALSE(qdf.contains("/XFA"));
  EXPECT_TRUE(qdf.contains("Springfield"));  // other fields keep their values
}

TEST(ClearFormField, NotADictionaryChangesNoFieldButDropsXfa) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  FieldOptions field;
  field.name = QStringLiteral("name");
  field.value = QStringLiteral("Jane");
  field.rect = QRectF(100, 600, 200, 20);
  builder.add_field(page, field);
  builder.add_xfa("<xdp/>");
  Document doc = Document::open(builder.save(dir.filePath(QStringLiteral("f.pdf"))));
  // No object in this small file has that number. The call must return normally, and dropping the
  // packet must not depend on finding a field.
  doc.clear_form_field(99999);
  QPDF& qpdf = doc.pikepdf_obj()->qpdf();
  EXPECT_FALSE(qpdf.getRoot().getKey("/AcroForm").hasKey("/XFA"));
  EXPECT_EQ(field_named(doc, "name").getKey("/V").getUTF8Value(), "Jane");
}

TEST(ClearFormField, ParentLoopAndDirectParentsAreClearedOnce) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  QPDF& qpdf = builder.qpdf();
  // The chain to climb is widget, lower, middle, top. Only top and widget are indirect. Direct
  // dictionaries all report object number 0, so a loop guard that compared numbers alone would
  // take middle for lower seen again and stop before top.
  QPDFObjectHandle top = qpdf.makeIndirectObject(QPDFObjectHandle::parse("<< /T (top) /V (top value) /AP << >> >>"));
  QPDFObjectHandle middle = QPDFObjectHandle::parse("<< /V (middle value) /DV (d) >>");
  QPDFObjectHandle lower = QPDFObjectHandle::parse("<< /V (lower value) /RV (r) >>");
  middle.replaceKey("/Parent", top);
  lower.replaceKey("/Parent", middle);
  QPDFObjectHandle widget =
      qpdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] >>"));
  widget.replaceKey("/Parent", lower);
  top.replaceKey("/Parent", widget);  // the chain loops back to the widget
  const int xref = widget.getObjGen().getObj();
  // The builder owns the QPDF, hence the deleter that does nothing. The document is declared later
  // and so destroyed first, while the QPDF still exists.
  Document doc = Document::from_pikepdf(Pdf::adopt(std::shared_ptr<QPDF>(&qpdf, [](QPDF*) {})));
  doc.clear_form_field(xref);
  EXPECT_EQ(widget.getKey("/V").getUTF8Value(), "");
  QPDFObjectHandle l = widget.getKey("/Parent");
  EXPECT_EQ(l.getKey("/V").getUTF8Value(), "");
  EXPECT_FALSE(l.hasKey("/RV"));
  QPDFObjectHandle m = l.getKey("/Parent");
  EXPECT_EQ(m.getKey("/V").getUTF8Value(), "");
  EXPECT_FALSE(m.hasKey("/DV"));
  // The end of the chain is cleared as well, so neither the direct parents nor the loop cut the
  // climb short.
  EXPECT_EQ(top.getKey("/V").getUTF8Value(), "");
  EXPECT_FALSE(top.hasKey("/AP"));
}

namespace {

// The keys of a dictionary, in order.
std::vector<std::string> keys_of(QPDFObjectHandle dict) {
  std::vector<std::string> out;
  for (const std::string& key : dict.getKeys()) out.push_back(key);
  return out;
}

}  // namespace

// A radio group whose chosen state is named by an e-mail address: the name goes from the
// value, from every widget's state and from the keys of every appearance, all renamed
// alike to a name no state of the field has, so the group keeps working; other states stay.
TEST(ClearFormField, StateNamesHoldingAValueAreRenamedTogether) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle field = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /FT /Btn /Ff 49152 /T (reach) /V /jane@example.com /DV /jane@example.com >>"));
  QPDFObjectHandle on = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Kind (on) >>"));
  QPDFObjectHandle off = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Kind (off) >>"));
  // The zeros hold places for the appearances. Parsed text has no handle to the objects made
  // above, so they are put in afterwards by replaceKey.
  QPDFObjectHandle chosen = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Widget /AS /jane@example.com /AP << /N << /jane@example.com 0 /Off 0 >> "
      "/D << /jane@example.com 0 /Off 0 >> >> >>"));
  chosen.getKey("/AP").getKey("/N").replaceKey("/jane@example.com", on);
  QPDFObjectHandle other = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /AS /Off /AP << /N << /On 0 /Off 0 >> >> >>"));
  other.getKey("/AP").getKey("/N").replaceKey("/Off", off);
  for (QPDFObjectHandle kid : {chosen, other}) kid.replaceKey("/Parent", field);
  field.replaceKey("/Kids", QPDFObjectHandle::newArray({chosen, other}));

  // No state holds this value, so the call reports no change, and the state is still there for the
  // next call to find.
  EXPECT_FALSE(rename_state_names({field}, {QStringLiteral("nobody@example.com")}));
  // Matching ignores case: the value is given in capitals, the state is written in small letters.
  EXPECT_TRUE(rename_state_names({field}, {QStringLiteral("JANE@example.com")}));
  // /On is taken by the other widget: the renamed state gets the next free name.
  EXPECT_EQ(field.getKey("/V").getName(), "/On2");
  EXPECT_EQ(field.getKey("/DV").getName(), "/On2");
  EXPECT_EQ(chosen.getKey("/AS").getName(), "/On2");
  // The new key replaces the old one instead of standing beside it, in the normal and the pressed
  // appearances alike.
  EXPECT_EQ(keys_of(chosen.getKey("/AP").getKey("/N")), (std::vector<std::string>{"/Off", "/On2"}));
  EXPECT_EQ(keys_of(chosen.getKey("/AP").getKey("/D")), (std::vector<std::string>{"/Off", "/On2"}));
  // The appearance is moved, not copied or rebuilt: the new key refers to the same object as
  // before.
  EXPECT_EQ(chosen.getKey("/AP").getKey("/N").getKey("/On2").getObjGen(), on.getObjGen());
  EXPECT_EQ(other.getKey("/AS").getName(), "/Off");
  EXPECT_EQ(keys_of(other.getKey("/AP").getKey("/N")), (std::vector<std::string>{"/Off", "/On"}));
}

// Clearing a button through its widget: the icons it shows go with its appearances, and an
// export value that holds a value is replaced where it stands, so that the others still
// name their widgets; a choice field's option is removed with the selection.
TEST(ClearFormField, ButtonIconsGoAndExportValuesKeepTheirPlaces) {
  QTemporaryDir dir;
  PdfBuilder builder;
  builder.add_page();
  QPDF& qpdf = builder.qpdf();
  QPDFObjectHandle icon = QPDFObjectHandle::newStream(&qpdf, "BT ET");
  // The state /0 is an index into /Opt, so it stands for the first export value, the address.
  QPDFObjectHandle button = qpdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /FT /Btn /T (reach) /V /0 /Opt [(jane@example.com) (By post)] /MK << /CA (Send) >> >>"));
  QPDFObjectHandle widget = qpdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /AS /0 /Rect [0 0 10 10] >>"));
  widget.replaceKey("/Parent", button);
  widget.replaceKey("/MK", QPDFObjectHandle::parse("<< /CA (Send) >>"));
  // One stream serves as normal, rollover and alternate icon. All three keys must go, or the icon
  // would stay reachable.
  for (const char* key : {"/I", "/RI", "/IX"}) widget.getKey("/MK").replaceKey(key, icon);
  button.replaceKey("/Kids", QPDFObjectHandle::newArray({widget}));
  // The first option is a pair of export value and shown text. The address stands just in the
  // shown text, and that is enough to remove the pair.
  QPDFObjectHandle choice = qpdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Widget /FT /Ch /T (list) /I [1] /Rect [0 20 10 30] "
      "/Opt [[(a) (jane@example.com)] (Other)] >>"));
  Document doc = Document::from_pikepdf(Pdf::adopt(std::shared_ptr<QPDF>(&qpdf, [](QPDF*) {})));
  doc.clear_form_field(widget.getObjGen().getObj(), {QStringLiteral("jane@example.com")});
  doc.clear_form_field(choice.getObjGen().getObj(), {QStringLiteral("jane@example.com")});

  // The caption stays: it does not hold the value to be cleared.
  EXPECT_EQ(keys_of(widget.getKey("/MK")), (std::vector<std::string>{"/CA"}));
  QPDFObjectHandle exports = button.getKey("/Opt");
  // Removing the entry would move "By post" from index 1 to 0, and state /0 would then name the
  // wrong choice. The address is therefore overwritten in its place.
  ASSERT_EQ(exports.getArrayNItems(), 2);
  EXPECT_EQ(exports.getArrayItem(0).getUTF8Value(), "Option 1");
  EXPECT_EQ(exports.getArrayItem(1).getUTF8Value(), "By post");
  EXPECT_EQ(widget.getKey("/AS").getName(), "/0");
  QPDFObjectHandle options = choice.getKey("/Opt");
  ASSERT_EQ(options.getArrayNItems(), 1);
  EXPECT_EQ(options.getArrayItem(0).getUTF8Value(), "Other");
  // /I [1] selected "Other", which has moved to index 0. A selection left as it was would point
  // past the end of the list.
  EXPECT_FALSE(choice.hasKey("/I"));
}
