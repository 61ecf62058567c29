/*
 * Checks how the widgets of a page become records of place, type, value and leftover texts. The
 * documents are built in memory, often bent by hand through qpdf, then saved and opened again. A
 * page with /Annots is read directly, and one without it by a fallback; the tests tell the two
 * apart by residual_values, which is a list, perhaps empty, on the direct reading and nullopt on
 * the fallback. Widgets that cannot be typed are looked for among the text annotations instead.
 * The last test holds the direct reading against the library's own on a form from elsewhere.
 */
#include "pdf_backend/backend.h"
#include "pdf_backend/fixtures.h"
#include "sablepage/_core/document.h"
#include "support/corpus.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pdf_backend;
using backendtest::open_built;
using testsupport::FieldOptions;
using testsupport::PageOptions;
using testsupport::PdfBuilder;

namespace {

// A widget annotation in the page's /Annots whose field type sits `depth` ancestors up a
// chain of plain field dictionaries (0: on the widget itself). Returns the widget.
QPDFObjectHandle add_widget_chain(PdfBuilder& builder, int page, int depth) {
  QPDF& pdf = builder.qpdf();
  // The widget is an indirect object, so the handle returned still refers to the object in the
  // page's array, and tests can alter it after this call.
  QPDFObjectHandle widget = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /Rect [100 100 200 120] >>"));
  QPDFObjectHandle cur = widget;
  // After the loop, cur is the topmost dictionary. With depth 2 that is the grandparent; with
  // depth 0 the loop does not run and cur is still the widget, which then carries its own type and
  // value.
  for (int i = 0; i < depth; ++i) {
    QPDFObjectHandle parent = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    cur.replaceKey("/Parent", parent);
    cur = parent;
  }
  cur.replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
  // Type and value sit on the same ancestor, so a lookup that stops short of it misses both.
  cur.replaceKey("/V", QPDFObjectHandle::newUnicodeString("deep"));
  QPDFObjectHandle page_dict = builder.page_dict(page);
  // Later calls append to the same array, so widgets stand in /Annots in the order of the calls.
  // The tests index their results by that order.
  if (!page_dict.getKey("/Annots").isArray()) page_dict.replaceKey("/Annots", QPDFObjectHandle::newArray());
  page_dict.getKey("/Annots").appendItem(widget);
  return widget;
}

QList<int> field_types(const QList<WidgetRecord>& widgets) {
  QList<int> out;
  for (const WidgetRecord& w : widgets) out << w.field_type;
  return out;
}

}  // namespace

TEST(Widgets, KidsInheritTheFieldAndKeepTheirOwnBoxes) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  // The number returned is that of the field, which is the parent of its two widgets here and not
  // a widget itself.
  const int field = builder.add_field(page, FieldOptions{.name = QStringLiteral("name"),
                                                         .value = QStringLiteral("Jane Roe"),
                                                         .rect = QRectF(100, 700, 200, 20),
                                                         .widget_kids = 2});
  Document doc = open_built(builder, dir);
  const QList<WidgetRecord> widgets = doc[0].widgets();
  ASSERT_EQ(widgets.size(), 2);
  // The page is 792 high, so the first box spans 792 - 720 = 72 to 792 - 700 = 92. The second
  // widget lies 24 lower, at 96 to 116.
  EXPECT_EQ(widgets[0].rect, Rect(100, 72, 300, 92));
  EXPECT_EQ(widgets[1].rect, Rect(100, 96, 300, 116));
  for (const WidgetRecord& w : widgets) {
    EXPECT_EQ(w.field_type, 7);
    EXPECT_EQ(w.field_value, QStringLiteral("Jane Roe"));
    // A record carries the number of the widget, even where type and value come from the parent.
    EXPECT_NE(w.xref, field);
    EXPECT_EQ(w.residual_values, QStringList());
  }
  EXPECT_NE(widgets[0].xref, widgets[1].xref);
}

TEST(Widgets, FieldTypeCodesOfTheDirectReadingAndOfTheFallback) {
  QTemporaryDir dir;
  PdfBuilder builder;
  // Both pages get the same four fields at the same places, and the second then loses its /Annots.
  // The page number in the names keeps the fields of the two pages apart.
  for (bool fallback : {false, true}) {
    const int page = builder.add_page();
    builder.add_field(page, FieldOptions{.name = QStringLiteral("t%1").arg(page), .type = QStringLiteral("/Tx"),
                                         .rect = QRectF(50, 700, 100, 20)});
    builder.add_field(page, FieldOptions{.name = QStringLiteral("b%1").arg(page), .type = QStringLiteral("/Btn"),
                                         .value = QStringLiteral("/Yes"), .rect = QRectF(50, 650, 20, 20)});
    builder.add_field(page, FieldOptions{.name = QStringLiteral("c%1").arg(page), .type = QStringLiteral("/Ch"),
                                         .value = QStringLiteral("Red"), .rect = QRectF(50, 600, 100, 20)});
    builder.add_field(page, FieldOptions{.name = QStringLiteral("s%1").arg(page), .type = QStringLiteral("/Sig"),
                                         .rect = QRectF(50, 550, 100, 20)});
    if (fallback) builder.page_dict(page).removeKey("/Annots");
  }
  // An /Annots array that is present but empty must give no widgets, although other pages of the
  // document have fields.
  const int empty = builder.add_page();
  builder.page_dict(empty).replaceKey("/Annots", QPDFObjectHandle::newArray());
  Document doc = open_built(builder, dir);

  const QList<WidgetRecord> direct = doc[0].widgets();
  // The codes depend on the reading: /Ch is 5 here and 3 on the fallback, /Sig is 6 here and 4
  // there. Only /Tx, 7, and /Btn, 2, agree, so code that compares types has to allow for both
  // sets.
  EXPECT_EQ(field_types(direct), QList<int>({7, 2, 5, 6}));
  EXPECT_EQ(direct[1].field_value, QStringLiteral("/Yes"));
  // A field built without a value gives nullopt, not empty text.
  EXPECT_EQ(direct[0].field_value, std::nullopt);
  const QList<WidgetRecord> listed = doc[1].widgets();
  EXPECT_EQ(field_types(listed), QList<int>({7, 2, 3, 4}));
  // Nullopt says that leftover values are not given by this reading, where an empty list says that
  // there are none.
  for (const WidgetRecord& w : listed) EXPECT_EQ(w.residual_values, std::nullopt);
  // Both readings put the same field in the same place.
  EXPECT_EQ(listed[2].rect, direct[2].rect);
  EXPECT_EQ(listed[2].field_value, QStringLiteral("Red"));
  EXPECT_TRUE(doc[empty].widgets().isEmpty());
}

TEST(Widgets, ResidualValuesAreTheRichTextThenTheDefault) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  // The default equals the value on purpose: it is still reported, since leftovers are not
  // compared with the value.
  builder.add_field(page, FieldOptions{.name = QStringLiteral("n"),
                                       .value = QStringLiteral("Jane"),
                                       .rect = QRectF(50, 700, 100, 20),
                                       .rich_value = QStringLiteral("<p>Jane</p>"),
                                       .default_value = QStringLiteral("Jane")});
  builder.add_field(page, FieldOptions{.name = QStringLiteral("tags"),
                                       .rect = QRectF(50, 650, 100, 20),
                                       .rich_value = QStringLiteral("<p></p>")});
  Document doc = open_built(builder, dir);
  const QList<WidgetRecord> widgets = doc[0].widgets();
  ASSERT_EQ(widgets.size(), 2);
  // Each tag of the rich text is replaced by one space, so <p>Jane</p> reads as Jane with a space
  // on either side. The default value is taken as it stands.
  EXPECT_EQ(widgets[0].residual_values, QStringList({QStringLiteral(" Jane "), QStringLiteral("Jane")}));
  // Two tags with nothing between them leave two spaces, and the entry is kept although it holds
  // no word.
  EXPECT_EQ(widgets[1].residual_values, QStringList({QStringLiteral("  ")}));
  EXPECT_EQ(widgets[1].field_value, std::nullopt);
}

// Widgets share the frame of the page's text: from the MediaBox's top left corner.
TEST(Widgets, AreMeasuredFromTheMediaBoxCornerOnBothReadings) {
  QTemporaryDir dir;
  PdfBuilder builder;
  for (bool fallback : {false, true}) {
    // With its lower edge at 100 and a height of 792, the MediaBox has its top at 892, from which
    // distances are measured downwards.
    const int page = builder.add_page(PageOptions{.width = 612, .height = 792, .origin_x = 0, .origin_y = 100});
    builder.add_field(page, FieldOptions{.name = QStringLiteral("f%1").arg(page), .rect = QRectF(0, 800, 10, 10)});
    builder.add_field(page, FieldOptions{.name = QStringLiteral("g%1").arg(page), .rect = QRectF(200, 500, 100, 20)});
    builder.add_text(page, 205, 505, QStringLiteral("Inside"));
    if (fallback) builder.page_dict(page).removeKey("/Annots");
  }
  Document doc = open_built(builder, dir);
  for (int page : {0, 1}) {
    const QList<WidgetRecord> widgets = doc[page].widgets();
    ASSERT_EQ(widgets.size(), 2);
    // The field spans 800 to 810 from below, so 892 - 810 = 82 and 892 - 800 = 92. Measured
    // without the origin it would come out at -18 to -8, above the page.
    EXPECT_EQ(widgets[0].rect, Rect(0, 82, 10, 92)) << "page " << page;
    // The word is written inside the second field's box, so the two meet only if text and widgets
    // are measured from the same corner.
    const Word inside = doc[page].get_text_words().value(0);
    EXPECT_TRUE(widgets[1].rect.intersects(Rect(inside.x0, inside.y0, inside.x1, inside.y1))) << "page " << page;
  }
}

// What a widget inherits is looked up 64 ancestors up, each once. A widget whose type sits
// further up is no field the reader can type: it is listed among the annotations with its
// chain marked as cut, as is a typed widget whose value sits beyond. A loop ends uncut.
TEST(Widgets, InheritedEntriesAreLookedUpSixtyFourAncestorsUp) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  add_widget_chain(builder, page, 64);
  add_widget_chain(builder, page, 65);
  // This widget has a type of its own, and only its value lies out of reach, 70 ancestors up.
  add_widget_chain(builder, page, 70).replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
  // The chain runs from the widget over two parents back to the widget. The type is removed, so
  // the lookup has to go round the whole loop without finding one, and must still end.
  QPDFObjectHandle looped = add_widget_chain(builder, page, 2);
  looped.getKey("/Parent").getKey("/Parent").removeKey("/FT");
  looped.getKey("/Parent").getKey("/Parent").replaceKey("/Parent", looped);
  // A widget with three numbers in /Rect is left out.
  add_widget_chain(builder, page, 0).replaceKey("/Rect", QPDFObjectHandle::parse("[1 2 3]"));
  Document doc = open_built(builder, dir);
  const QList<WidgetRecord> widgets = doc[0].widgets();
  // These are the widgets with 64 and 70 ancestors, in that order. The looped one has no type
  // anywhere and is in neither list.
  ASSERT_EQ(widgets.size(), 2);
  EXPECT_EQ(widgets[0].field_value, QStringLiteral("deep"));
  EXPECT_EQ(widgets[0].residual_values, QStringList());  // read directly, not by the fallback
  EXPECT_FALSE(widgets[0].inheritance_cut);
  EXPECT_EQ(widgets[1].field_value, std::nullopt);
  EXPECT_TRUE(widgets[1].inheritance_cut);
  const QList<TextAnnotation> annotations = doc[0].text_annotations();
  // This is the widget whose type sits 65 ancestors up, one beyond the limit.
  ASSERT_EQ(annotations.size(), 1);
  EXPECT_EQ(annotations[0].subtype, QStringLiteral("/Widget"));
  EXPECT_TRUE(annotations[0].inheritance_cut);
}

// An entry of another type than the reader expects is read for what it holds, and one that
// cannot be read is named; neither hides the page's other widgets or their other entries.
TEST(Widgets, EntriesOfOtherTypesAreReadForWhatTheyHold) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  builder.add_field(page, FieldOptions{.name = QStringLiteral("a"), .value = QStringLiteral("first"),
                                       .rect = QRectF(50, 700, 100, 20)});
  // The object numbers are kept so that entries can be replaced below by types the builder does
  // not write.
  const int second = builder.add_field(page, FieldOptions{.name = QStringLiteral("b"), .rect = QRectF(50, 650, 100, 20)});
  const int third = builder.add_field(page, FieldOptions{.name = QStringLiteral("c"), .rect = QRectF(50, 600, 100, 20),
                                                         .default_value = QStringLiteral("Default")});
  QPDF& pdf = builder.qpdf();
  // The text of a dictionary is that of the string inside it, and the text of a stream is its
  // data, so these give "second" and "third".
  pdf.getObject(second, 0).replaceKey("/V", QPDFObjectHandle::parse("<< /Odd (second) >>"));
  pdf.getObject(third, 0).replaceKey("/V", QPDFObjectHandle::newStream(&pdf, "third"));
  // A field type of no text form types no field: its widget is read as an annotation.
  const int untyped = builder.add_field(page, FieldOptions{.name = QStringLiteral("d"), .rect = QRectF(50, 550, 100, 20)});
  pdf.getObject(untyped, 0).replaceKey("/FT", QPDFObjectHandle::parse("<< /Odd /Tx >>"));
  // No decoder exists for this filter name, so the stream's data cannot be had and the entry can
  // only be named as unread.
  QPDFObjectHandle rich = QPDFObjectHandle::newStream(&pdf, "<p>Rich</p>");
  rich.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/NoSuchDecode"));
  pdf.getObject(third, 0).replaceKey("/RV", rich);
  Document doc = open_built(builder, dir);
  const QList<WidgetRecord> widgets = doc[0].widgets();
  ASSERT_EQ(widgets.size(), 3);
  EXPECT_EQ(widgets[0].field_value, QStringLiteral("first"));
  EXPECT_EQ(widgets[1].field_value, QStringLiteral("second"));
  EXPECT_EQ(widgets[2].field_value, QStringLiteral("third"));
  // The default is still found, though the rich text, which comes before it in this list, could
  // not be read.
  EXPECT_EQ(widgets[2].residual_values, QStringList({QStringLiteral("Default")}));
  EXPECT_EQ(widgets[2].unread_entries, QStringList({QStringLiteral("the /RV entry")}));
  for (int w : {0, 1}) EXPECT_EQ(widgets[w].unread_entries, QStringList()) << w;
  EXPECT_EQ(widgets[0].residual_values, QStringList());  // read directly, not by the fallback
  const QList<TextAnnotation> annotations = doc[0].text_annotations();
  ASSERT_EQ(annotations.size(), 1);
  EXPECT_EQ(annotations[0].subtype, QStringLiteral("/Widget"));
  // The field's name, /T, is reported as the title of the annotation.
  EXPECT_EQ(annotations[0].texts.value(0), (std::pair<QString, QString>{"title", "d"}));
}

// A button stores values beside its appearance: the names of its states (a check box's "on"
// state named by whoever made the form), its captions and the icons a viewer draws on it.
TEST(Widgets, ButtonsGiveTheirStateNamesCaptionsAndIcons) {
  QTemporaryDir dir;
  PdfBuilder builder;
  const int page = builder.add_page();
  const QByteArray font = builder.font_resource(page);
  QPDF& pdf = builder.qpdf();
  // The icon is a form with content of its own. It needs the font in its own resources, as the
  // font name in its content is looked up there.
  QPDFObjectHandle icon = QPDFObjectHandle::newStream(&pdf, "BT " + font.toStdString() + " 10 Tf 2 8 Td (Icon text) Tj ET");
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
  resources.getKey("/Font").replaceKey(font.toStdString(),
                                       builder.page_dict(page).getKey("/Resources").getKey("/Font").getKey(font.toStdString()));
  icon.getDict().replaceKey("/Resources", resources);
  icon.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 20]"));
  icon.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  QPDFObjectHandle on = QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 2 2 8 8 re f");
  on.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 12 12]"));
  // In PDF syntax #40 in a name stands for the character @, so /V and /AS name the same state as
  // the key set below with a plain @. /RC holds an array, whose strings are expected joined by a
  // comma.
  QPDFObjectHandle box = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /jane#40example.com /AS /jane#40example.com "
      "/Rect [50 700 62 712] /MK << /CA (4) /RC [(Roll) (over)] >> >>"));
  QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
  states.replaceKey("/jane@example.com", on);
  states.replaceKey("/Off", on);
  QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
  ap.replaceKey("/N", states);
  box.replaceKey("/AP", ap);
  box.getKey("/MK").replaceKey("/I", icon);
  QPDFObjectHandle page_dict = builder.page_dict(page);
  page_dict.replaceKey("/Annots", QPDFObjectHandle::newArray({box}));
  // The same object is listed in the form's fields and in the page's /Annots, so field and widget
  // are one dictionary.
  pdf.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [] >>"));
  pdf.getRoot().getKey("/AcroForm").getKey("/Fields").appendItem(box);
  Document doc = open_built(builder, dir);
  const QList<WidgetRecord> widgets = doc[0].widgets();
  ASSERT_EQ(widgets.size(), 1);
  EXPECT_EQ(widgets[0].field_type, 2);
  // The order is the caption, the rollover caption, the state names and then the icon's text. /Off
  // is left out, while the "on" state is reported even though it equals the value.
  EXPECT_EQ(widgets[0].residual_values, QStringList({QStringLiteral("4"), QStringLiteral("Roll, over"),
                                                     QStringLiteral("jane@example.com"), QStringLiteral("Icon text")}));
}

// A form filled in by another program: the direct reading agrees with the library's walk of
// the field tree on every text field.
TEST(Widgets, FilledFormFromAnotherProgram) {
  const QString path = testsupport::corpus_path(QStringLiteral("012-libreoffice-form/libreoffice-form.pdf"));
  Document doc = Document::open(path);
  const QList<WidgetRecord> widgets = doc[0].widgets();
  QStringList values;
  for (const WidgetRecord& w : widgets) {
    // Text fields that hold no value are passed over, so the list has just the two filled in.
    if (w.field_type == 7 && w.field_value) values << *w.field_value;
    EXPECT_TRUE(w.rect.is_valid());
    EXPECT_FALSE(w.rect.is_empty());
  }
  EXPECT_EQ(values, QStringList({QStringLiteral("Alice"), QStringLiteral("Bob")}));
  // Code 5 is what the direct reading gives a choice field; the fallback would give 3.
  EXPECT_TRUE(field_types(widgets).contains(5));

  sablepage::Document library = sablepage::Document::open(path);
  int compared = 0;
  for (const sablepage::FormWidget& expected : library[0].widgets()) {
    // The library has its own codes, in which a text field is 1 and not 7.
    if (expected.field_type != 1) continue;
    // Widgets are paired by object number, so the two readings need not list them in the same
    // order.
    const auto it = std::find_if(widgets.begin(), widgets.end(), [&](const WidgetRecord& w) { return w.xref == expected.xref; });
    ASSERT_NE(it, widgets.end()) << "field " << expected.xref;
    EXPECT_EQ(it->rect, Rect::from_spg(expected.rect));
    EXPECT_EQ(it->field_value, expected.value);
    ++compared;
  }
  // Without a least count the test would pass even if the library listed no text field at all.
  EXPECT_GE(compared, 3);
}
