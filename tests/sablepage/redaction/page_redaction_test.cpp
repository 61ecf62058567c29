// Page redaction (the overlay block, records, images, failures), the structure-tree scrub,
// and the Page members: the redaction queue, overlay boxes and fitted text.

#include "redaction_fixtures.h"
#include "support/corpus.h"

#include "pdf_backend/helvetica_metrics.h"
#include "sablepage/_core/document.h"
#include "sablepage/_core/page.h"
#include "sablepage/_core/pdf.h"
#include "sablepage/redaction/internal/dropped_objects.h"
#include "sablepage/redaction/internal/glyph_index.h"
#include "sablepage/images/codec.h"
#include "sablepage/redaction/redactor.h"
#include "sablepage/text/extraction/glyph_capture.h"
#include "sablepage/text/extraction/miner_session.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sablepage;
using redaction_fixtures::PdfBuilder;
using QOH = QPDFObjectHandle;

std::string normal(const std::string& content) {
  return unparse_content(parse_content_bytes(content)).toStdString();
}
std::string content_of(QOH page) { return unparse_content(parse_content(page)).toStdString(); }

// A document over a built file, held in memory.
struct Built {
  QByteArray bytes;
  Document doc;
  explicit Built(PdfBuilder& b) : bytes(b.bytes()), doc(open_pdf_memory(bytes), std::nullopt, bytes) {}
  const PdfPtr& pdf() const { return doc.pikepdf_obj(); }
  QOH page(int i = 0) const { return doc[i].pikepdf_page(); }
};

// ---- apply_redactions_to_page --------------------------------------------------------------

struct OverlayCase {
  const char* name;
  testsupport::PageOptions page;
  QList<RedactionAnnotation> records;
  const char* overlay;  // the block after the wrapped old content
};

testsupport::PageOptions page_at(double x, double y, std::optional<int> rotate = std::nullopt) {
  testsupport::PageOptions o;
  o.origin_x = x;
  o.origin_y = y;
  o.rotate = rotate;
  return o;
}

void PrintTo(const OverlayCase& c, std::ostream* os) { *os << c.name; }

class PageRedactionOverlay : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(PageRedactionOverlay, WrapsTheContentOnceAndPaintsEveryBoxInOneBlock) {
  const OverlayCase& c = GetParam();
  PdfBuilder b;
  b.add_page(c.page);
  b.add_raw_content(0, "1 0 0 1 50 50 cm 1 0 0 rg");  // leaves a transformation and a colour in force
  Built built(b);
  const QOH before = built.page().getKey("/Contents");
  apply_redactions_to_page(built.pdf(), built.page(), c.records, capture_page_glyphs(built.bytes, 0));
  EXPECT_TRUE(is_dirty(built.pdf().get()));
  EXPECT_TRUE(built.page().getKey("/Contents").isStream());
  EXPECT_FALSE(built.page().getKey("/Contents").isSameObjectAs(before));
  EXPECT_EQ(content_of(built.page()), normal(std::string("q 1 0 0 1 50 50 cm 1 0 0 rg Q ") + c.overlay));
}

const RgbColor BLACK{0.0, 0.0, 0.0};

INSTANTIATE_TEST_SUITE_P(
    Records, PageRedactionOverlay,
    ::testing::Values(
        OverlayCase{"None", {}, {}, "q Q"},
        OverlayCase{"Letter", {}, {{Rect(72, 100, 172, 112), BLACK, 0}}, "q 0 0 0 rg 72 680 100 12 re f Q"},
        OverlayCase{"MediaBoxOffOrigin", page_at(10, 20), {{Rect(72, 100, 172, 112), BLACK, 0}},
                    "q 0 0 0 rg 82 700 100 12 re f Q"},
        OverlayCase{"Rotated", page_at(0, 0, 90), {{Rect(72, 100, 172, 112), BLACK, 0}},
                    "q 0 0 0 rg 72 680 100 12 re f Q"},
        OverlayCase{"TwoColoursUnclamped", {},
                    {{Rect(0, 0, 10, 10), {1.5, -0.25, 0.0}, 0}, {Rect(20, 0, 30, 10), {0.0, 0.5, 1.0}, 0}},
                    "q 1.5 -0.25 0 rg 0 782 10 10 re f 0 0.5 1 rg 20 782 10 10 re f Q"}),
    [](const ::testing::TestParamInfo<OverlayCase>& info) { return std::string(info.param.name); });

TEST(PageRedaction, ContentParsedAheadIsTakenOnlyForTheSameBytes) {
  // A parse made ahead stands in for the page's own only when its bytes are the page's
  // content now: a stale one (the page changed meanwhile) is never written back.
  const std::string live = "1 0 0 rg 10 10 50 50 re f";
  const std::string stale = "0 0 1 rg 20 20 5 5 re f";
  const QList<RedactionAnnotation> box = {{Rect(0, 0, 10, 10), BLACK, 0}};
  const std::string overlay = " Q q 0 0 0 rg 0 782 10 10 re f Q";
  struct Case {
    const char* name;
    std::string ahead_bytes;
    std::string ahead_parse;
    std::string written;
  };
  const Case cases[] = {
      // Equal bytes: the parse made ahead is what the page gets (here marked by what it holds).
      {"same bytes", live, "0 1 0 rg 1 1 2 2 re f", "q 0 1 0 rg 1 1 2 2 re f" + overlay},
      {"other bytes", stale, stale, "q " + live + overlay},
      {"a prefix of them", live.substr(0, 8), live.substr(0, 8), "q " + live + overlay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b;
    b.add_page();
    b.add_raw_content(0, QByteArray::fromStdString(live));
    Built built(b);
    ParsedContent ahead{c.ahead_bytes, parse_content_bytes(c.ahead_parse)};
    apply_redactions_to_page(built.pdf(), built.page(), box, capture_page_glyphs(built.bytes, 0), false, &ahead);
    EXPECT_EQ(content_of(built.page()), normal(c.written));
  }
}

TEST(PageRedaction, InlineImagesUnderABoxAreBurntOnlyWithImageRedaction) {
  // A one-pixel grey image stretched over 100 x 50 points; an image whose colour space is
  // unknown cannot be burnt, and goes.
  const std::string image = "q 100 0 0 50 72 600 cm BI /W 1 /H 1 /BPC 8 /CS /G ID x EI Q";
  const std::string unknown = "q 100 0 0 50 72 600 cm BI /W 1 /H 1 /BPC 8 /CS /Nowhere ID x EI Q";
  for (const bool redact_images : {false, true}) {
    PdfBuilder b;
    b.add_page();
    b.add_raw_content(0, QByteArray::fromStdString(image + "\n" + unknown));
    Built built(b);
    // Rectangle (100, 150, 120, 170) top-down is (100, 622, 120, 642) in user space: inside the image.
    apply_redactions_to_page(built.pdf(), built.page(), {{Rect(100, 150, 120, 170), BLACK, 0}},
                             capture_page_glyphs(built.bytes, 0), redact_images);
    const ContentInstructions content = parse_content(built.page());
    if (!redact_images) {
      EXPECT_EQ(content_of(built.page()), normal("q " + image + " " + unknown + " Q q 0 0 0 rg 100 622 20 20 re f Q"));
      continue;
    }
    std::vector<std::string> ops;
    for (const ContentInstruction& instruction : content) ops.push_back(instruction.op);
    EXPECT_EQ(ops, (std::vector<std::string>{"q", "q", "cm", "BI", "Q", "q", "cm", "Q", "Q", "q", "rg", "re", "f", "Q"}));
    const ContentInstruction& burnt = content[3];
    ASSERT_TRUE(burnt.is_inline_image());
    EXPECT_EQ(inline_image_entries(burnt).getKey("/F").unparse(), "[ /AHx /DCT ]");
    const QImage pixels = decode_inline_image(burnt, QPDFObjectHandle::newDictionary());
    EXPECT_LT(qGray(pixels.pixel(0, 0)), 8);  // was 'x', 120
  }
}

TEST(PageRedaction, GlyphCountMismatchLeavesTheContentAndTheQueue) {
  // Text shown before any font is chosen is drawn by viewers but not captured.
  PdfBuilder b;
  b.add_page();
  b.add_raw_content(0, "BT 72 700 Td (Hello) Tj ET");
  Built built(b);
  Page page = built.doc[0];
  const QOH before = page.pikepdf_page().getKey("/Contents");
  page.add_redaction(Rect(72, 80, 100, 95));
  EXPECT_THROW(page.apply_redactions(), GlyphAlignmentError);
  EXPECT_EQ(page.pending_redactions().size(), 1);
  EXPECT_TRUE(page.pikepdf_page().getKey("/Contents").isSameObjectAs(before));
}

// ---- structure tree -------------------------------------------------------------------------

TEST(StructTreeScrub, RemovesAlternateTextsOfThePagesElementsOnly) {
  PdfBuilder b;
  b.add_page();
  b.add_page();
  QPDF& q = b.qpdf();
  const QOH page = b.page_dict(0), other = b.page_dict(1);
  auto element = [&](const char* dict) { return q.makeIndirectObject(QOH::parse(dict)); };
  const char* texts = "<< /S /P /T (title) /Lang (en) /Alt (a) /ActualText (b) /E (c) /C /Note >>";
  QOH own = element(texts), inherits = element(texts), elsewhere = element(texts), below_elsewhere = element(texts),
      nowhere = element(texts), partial = element("<< /S /P /Alt (a) >>");
  own.replaceKey("/Pg", page);
  elsewhere.replaceKey("/Pg", other);
  elsewhere.replaceKey("/K", below_elsewhere);
  QOH parent = element("<< /S /Div >>");
  parent.replaceKey("/Pg", page);
  parent.replaceKey("/K", QOH::newArray({inherits, QOH::newInteger(3), elsewhere, partial, parent}));  // a cycle too
  QOH root = element("<< /Type /StructTreeRoot >>");
  root.replaceKey("/K", QOH::newArray({own, parent, nowhere}));
  q.getRoot().replaceKey("/StructTreeRoot", root);

  scrub_struct_tree_for_page(q, page);
  EXPECT_EQ(own.getKeys(), (std::set<std::string>{"/S", "/C", "/Pg"}));
  EXPECT_EQ(inherits.getKeys(), (std::set<std::string>{"/S", "/C"}));
  EXPECT_EQ(partial.getKeys(), (std::set<std::string>{"/S"}));
  for (QOH kept : {elsewhere, below_elsewhere, nowhere}) {
    EXPECT_EQ(kept.getKey("/Alt").getUTF8Value(), "a");
    EXPECT_EQ(kept.getKey("/T").getUTF8Value(), "title");
  }
}

// Elements that name no page of their own are on the page through what they hold: a
// marked-content reference or an object reference naming it, an element on it, or the
// marked content that the parent tree gives for it. Their /ID leaves the /IDTree, their
// user properties their attributes.
TEST(StructTreeScrub, ElementsWithoutAPageAreMatchedThroughTheirKids) {
  PdfBuilder b;
  b.add_page();
  b.add_page();
  QPDF& q = b.qpdf();
  QOH page = b.page_dict(0), other = b.page_dict(1);
  page.replaceKey("/StructParents", QOH::newInteger(0));
  auto element = [&](const std::string& dict) { return q.makeIndirectObject(QOH::parse(dict)); };
  const std::string texts = "/S /P /Alt (a) /ActualText (b) /T (t) ";
  QOH by_mcr = element("<< " + texts + "/ID (id-1) >>");
  QOH mcr = QOH::parse("<< /Type /MCR /MCID 0 >>");
  mcr.replaceKey("/Pg", page);
  by_mcr.replaceKey("/K", QOH::newArray({mcr}));
  QOH link = q.makeIndirectObject(QOH::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>"));
  link.replaceKey("/P", page);
  QOH by_objr = element("<< " + texts + ">>");
  QOH objr = QOH::parse("<< /Type /OBJR >>");
  objr.replaceKey("/Obj", link);
  by_objr.replaceKey("/K", objr);
  QOH by_parent_tree = element("<< " + texts + "/K 1 /A [<< /O /Layout /Placement /Block >> 0 "
                               "<< /O /UserProperties /P [<< /N (owner) /V (Jane) >>] >> 2] >>");
  QOH child = element("<< /S /Span /Alt (c) >>");
  child.replaceKey("/Pg", page);
  QOH by_child = element("<< " + texts + ">>");
  by_child.replaceKey("/K", child);
  QOH on_other = element("<< " + texts + "/ID (id-2) /K 0 >>");
  on_other.replaceKey("/Pg", other);
  QOH unplaced = element("<< " + texts + "/K 5 >>");

  QOH root = element("<< /Type /StructTreeRoot >>");
  root.replaceKey("/K", QOH::newArray({by_mcr, by_objr, by_parent_tree, by_child, on_other, unplaced}));
  QOH mcids = QOH::newArray({by_mcr, by_parent_tree});
  root.replaceKey("/ParentTree", QOH::parse("<< /Nums [0 null] >>"));
  root.getKey("/ParentTree").getKey("/Nums").setArrayItem(1, mcids);
  QOH ids = QOH::parse("<< /Names [(id-1) null (id-2) null] >>");
  ids.getKey("/Names").setArrayItem(1, by_mcr);
  ids.getKey("/Names").setArrayItem(3, on_other);
  root.replaceKey("/IDTree", ids);
  q.getRoot().replaceKey("/StructTreeRoot", root);

  scrub_struct_tree_for_page(q, page);
  for (QOH scrubbed : {by_mcr, by_objr, by_parent_tree, by_child, child}) {
    for (const char* key : {"/Alt", "/ActualText", "/T", "/ID"}) EXPECT_FALSE(scrubbed.hasKey(key)) << key;
  }
  EXPECT_EQ(by_parent_tree.getKey("/A").unparse(), "[ << /O /Layout /Placement /Block >> 0 ]");
  EXPECT_EQ(root.getKey("/IDTree").getKey("/Names").getArrayNItems(), 2);
  EXPECT_EQ(root.getKey("/IDTree").getKey("/Names").getArrayItem(0).getUTF8Value(), "id-2");
  for (QOH kept : {on_other, unplaced}) EXPECT_EQ(kept.getKey("/Alt").getUTF8Value(), "a");
  EXPECT_EQ(on_other.getKey("/ID").getUTF8Value(), "id-2");
}

// A chain of elements under the root, the last `depth` levels down, each with an /Alt.
std::vector<QOH> alt_chain(PdfBuilder& b, int depth) {
  QPDF& q = b.qpdf();
  QOH root = q.makeIndirectObject(QOH::parse("<< /Type /StructTreeRoot >>"));
  root.replaceKey("/Pg", b.page_dict(0));
  std::vector<QOH> chain{root};
  for (int level = 1; level <= depth; ++level) {
    QOH node = q.makeIndirectObject(QOH::parse("<< /S /Div /Alt (x) /K 7 >>"));
    chain.back().replaceKey("/K", node);
    chain.push_back(node);
  }
  q.getRoot().replaceKey("/StructTreeRoot", root);
  return chain;
}

// An element 64 levels down is scrubbed; one 65 levels down would go unread, so the whole
// tree goes instead (a marked-content number below the 64th level is no element).
TEST(StructTreeScrub, WalksSixtyFourLevelsDeepAndRemovesADeeperTreeWhole) {
  PdfBuilder b;
  b.add_page();
  QPDF& q = b.qpdf();
  std::vector<QOH> chain = alt_chain(b, 64);
  scrub_struct_tree_for_page(q, b.page_dict(0));
  ASSERT_TRUE(q.getRoot().hasKey("/StructTreeRoot"));
  EXPECT_TRUE(chain[64].getKey("/Alt").isNull());

  alt_chain(b, 65);
  scrub_struct_tree_for_page(q, b.page_dict(0));
  EXPECT_FALSE(q.getRoot().hasKey("/StructTreeRoot"));
  EXPECT_EQ(serialise_pdf(q).count("/Alt"), 0);
}

TEST(StructTreeScrub, LeavesDocumentsWithoutATreeAlone) {
  PdfBuilder b;
  b.add_page();
  QPDF& q = b.qpdf();
  scrub_struct_tree_for_page(q, b.page_dict(0));
  EXPECT_FALSE(q.getRoot().hasKey("/StructTreeRoot"));
  q.getRoot().replaceKey("/StructTreeRoot", QOH::newInteger(5));
  scrub_struct_tree_for_page(q, b.page_dict(0));
  EXPECT_EQ(q.getRoot().getKey("/StructTreeRoot").getIntValue(), 5);
}

// ---- objects a redaction dropped ---------------------------------------------------------

// A link annotation taken off its page, as a tagged export names it: an /OBJR in the link's
// element, the only kid of another element, the parent tree's entry for its /StructParent,
// a kept note's /IRT, and another page's list that shares it. None of them writes it
// again, and nothing else changes.
TEST(DroppedObjects, LeaveTheStructureTreeAndEveryOtherReference) {
  PdfBuilder b;
  b.add_page();
  b.add_page();
  QPDF& q = b.qpdf();
  QOH page = b.page_dict(0);
  auto object = [&](const std::string& text) { return q.makeIndirectObject(QOH::parse(text)); };
  QOH link = object("<< /Type /Annot /Subtype /Link /StructParent 3 /A << /S /URI /URI (mailto:ana@example.net) >> >>");
  QOH note = object("<< /Type /Annot /Subtype /Text /Contents (kept) >>");
  note.replaceKey("/IRT", link);
  page.replaceKey("/Annots", QOH::newArray({note}));
  QOH sharing = b.page_dict(1);
  sharing.replaceKey("/Annots", QOH::newArray({link, note}));
  QOH link_element = object("<< /S /Link >>");
  link_element.replaceKey("/K", QOH::newArray({QOH::newInteger(0), QOH::parse("<< /Type /OBJR >>")}));
  link_element.getKey("/K").getArrayItem(1).replaceKey("/Obj", link);
  QOH reference = object("<< /Type /OBJR >>");
  reference.replaceKey("/Obj", link);
  QOH only_link = object("<< /S /Span >>");
  only_link.replaceKey("/K", reference);
  QOH paragraph = object("<< /S /P /K 1 >>");
  QOH section = object("<< /S /Sect >>");
  section.replaceKey("/K", QOH::newArray({link_element, only_link, paragraph}));
  QOH root = object("<< /Type /StructTreeRoot >>");
  root.replaceKey("/K", section);
  root.replaceKey("/ParentTree", QOH::parse("<< /Nums [0 [] 3 null] >>"));
  root.getKey("/ParentTree").getKey("/Nums").setArrayItem(1, QOH::newArray({link_element, paragraph}));
  root.getKey("/ParentTree").getKey("/Nums").setArrayItem(3, link_element);
  q.getRoot().replaceKey("/StructTreeRoot", root);

  release_dropped_objects(q, {link.getObjGen()});
  EXPECT_EQ(link_element.getKey("/K").unparse(), "[ 0 ]");
  EXPECT_EQ(section.getKey("/K").getArrayNItems(), 2);
  EXPECT_TRUE(section.getKey("/K").getArrayItem(1).isSameObjectAs(paragraph));
  EXPECT_EQ(root.getKey("/ParentTree").getKey("/Nums").getArrayNItems(), 2);
  EXPECT_FALSE(note.hasKey("/IRT"));
  ASSERT_EQ(sharing.getKey("/Annots").getArrayNItems(), 1);
  EXPECT_TRUE(sharing.getKey("/Annots").getArrayItem(0).isSameObjectAs(note));
  const QByteArray written = serialise_pdf(q);
  EXPECT_FALSE(written.contains("ana@example.net"));
  EXPECT_TRUE(written.contains("(kept)"));
  EXPECT_TRUE(written.contains("/StructTreeRoot"));
}

// A tree too deep to walk cannot be cleaned of the reference, so it goes whole.
TEST(DroppedObjects, ATreeTooDeepToWalkGoesWhole) {
  PdfBuilder b;
  b.add_page();
  QPDF& q = b.qpdf();
  std::vector<QOH> chain = alt_chain(b, 70);
  QOH link = q.makeIndirectObject(QOH::parse("<< /Type /Annot /Subtype /Link /Contents (ana@example.net) >>"));
  QOH reference = QOH::parse("<< /Type /OBJR >>");
  reference.replaceKey("/Obj", link);
  chain.back().replaceKey("/K", reference);
  release_dropped_objects(q, {link.getObjGen()});
  EXPECT_FALSE(q.getRoot().hasKey("/StructTreeRoot"));
  EXPECT_FALSE(serialise_pdf(q).contains("ana@example.net"));
}

// ---- Page: queue -----------------------------------------------------------------------------

TEST(PageQueue, AppliesOnTheObjectThatQueuedAndThenEmpties) {
  PdfBuilder b;
  b.add_page();
  b.add_page();
  b.add_text(1, 72, 700, "Name: John Smith");
  Built built(b);
  Page queued = built.doc[1];
  Page other = built.doc[1];
  queued.add_redaction(Rect(0, 0, 10, 10));
  queued.add_redaction(Rect(5, 5, 20, 20), {1.0, 0.0, 0.0});
  EXPECT_EQ(queued.pending_redactions(),
            (QList<RedactionAnnotation>{{Rect(0, 0, 10, 10), BLACK, 1}, {Rect(5, 5, 20, 20), {1.0, 0.0, 0.0}, 1}}));

  other.apply_redactions();  // another object of the same page has nothing queued
  EXPECT_FALSE(is_dirty(built.pdf().get()));
  queued.apply_redactions();
  EXPECT_TRUE(queued.pending_redactions().isEmpty());
  const std::string once = content_of(queued.pikepdf_page());
  queued.apply_redactions();
  EXPECT_EQ(content_of(queued.pikepdf_page()), once);
}

TEST(PageQueue, NeedsADocumentOnlyWithSomethingToDo) {
  QPDF q;
  q.emptyPDF();
  QOH dict = q.makeIndirectObject(QOH::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
  Page page(dict, 0);
  page.apply_redactions();
  page.draw_rects_overlay({}, BLACK);
  page.add_redaction(Rect(0, 0, 10, 10));
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { page.apply_redactions(); }, "Cannot apply redactions without parent PDF reference"},
      {[&] { page.draw_rect_overlay(Rect(0, 0, 1, 1), BLACK); }, "Cannot draw overlay without parent PDF reference"},
      {[&] { page.draw_text_fitted(Rect(0, 0, 1, 1), "", BLACK); }, "Cannot draw text without parent PDF reference"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(page.pending_redactions().size(), 1);
}

TEST(PageQueue, RewritesWorkedOutOnThreadsAtOnceGiveWhatApplyingInTurnGives) {
  // Pages whose rewrites are worked out side by side on several threads, over one cache of
  // parsed pages and its fonts, get the content that applying each page in turn gives. Every
  // page names its composite font /CM, a font of one- and two-byte codes on even pages and
  // of two-byte glyph numbers on odd ones: a walk that split a page's strings with another
  // page's font would cut other glyphs, or fail its glyph count.
  if (!redaction_fixtures::composite_fonts_available()) GTEST_SKIP() << "DejaVu Sans is not installed";
  constexpr int PAGES = 24;
  PdfBuilder b;
  for (int n = 0; n < PAGES; ++n) {
    b.add_page();
    const redaction_fixtures::ShownFont plain = redaction_fixtures::helvetica(b, n);
    redaction_fixtures::ShownFont composite = redaction_fixtures::add_composite_font(
        b, n, n % 2 ? redaction_fixtures::CompositeKind::IdentityH : redaction_fixtures::CompositeKind::MixedWidth);
    QOH fonts = b.page_resources(n).getKey("/Font");
    const QOH font = fonts.getKey(composite.resource.toStdString());
    fonts.removeKey(composite.resource.toStdString());
    fonts.replaceKey("/CM", font);
    composite.resource = "/CM";
    b.add_raw_content(n, redaction_fixtures::show(plain, 72, 700, QStringLiteral("Holder Jane Roe %1").arg(n)) +
                             redaction_fixtures::show(composite, 72, 680, QStringLiteral("Tax 123-45-6789 Жук %1").arg(n)) +
                             redaction_fixtures::show(plain, 72, 660, QStringLiteral("Phone 555-0100")));
  }
  const Rect box(110, 80, 170, 140);  // across the middle of every line

  Built in_turn(b);
  Built ahead(b);
  std::vector<Page> pages;
  std::vector<std::shared_ptr<ContentRewrite>> rewrites;
  const std::shared_ptr<MinerSession> session = ahead.doc.miner_session();
  for (int n = 0; n < PAGES; ++n) {
    Page page = in_turn.doc[n];
    page.add_redaction(box);
    page.apply_redactions(false);
    session->parse_content_ahead(n);
    pages.push_back(ahead.doc[n]);
    pages.back().add_redaction(box);
    BlankedImages blanked;
    rewrites.push_back(pages.back().apply_redactions_later(false, blanked));
    ASSERT_NE(rewrites.back(), nullptr) << n;
  }
  // Meanwhile another thread interprets the pages again with the same fonts, as the threads
  // reading pages ahead do.
  for (int n = 0; n < PAGES; ++n) session->let_go_of_page(n);
  constexpr int THREADS = 8;
  std::latch start(THREADS + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int n = t; n < PAGES; n += THREADS) rewrites[static_cast<std::size_t>(n)]->run();
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int n = PAGES - 1; n >= 0; --n) session->page_result(n);
  });
  for (std::thread& thread : threads) thread.join();
  for (int n = 0; n < PAGES; ++n) {
    SCOPED_TRACE(n);
    pages[static_cast<std::size_t>(n)].finish_redactions();
    const std::string written = content_bytes(ahead.page(n));
    EXPECT_EQ(written, content_bytes(in_turn.page(n)));
    // The box cut every line: each Tj became a TJ whose kerning stands for the glyphs removed.
    const ContentInstructions content = parse_content_bytes(written);
    EXPECT_EQ(std::count_if(content.begin(), content.end(), [](const ContentInstruction& i) { return i.op == "TJ"; }),
              3);
  }
}

TEST(PageQueue, APageWhoseGlyphsStandInAFormIsRedactedInTurn) {
  // The pass tells whether any glyph stands in a Form's stream. A page whose boxed text is
  // drawn by a Form is redacted in turn, Form and all; a page of its own text later.
  PdfBuilder b;
  const int own = b.add_page(), drawn = b.add_page();
  const redaction_fixtures::ShownFont font = redaction_fixtures::helvetica(b, own);
  redaction_fixtures::helvetica(b, drawn);
  b.add_raw_content(own, redaction_fixtures::show(font, 72, 700, "Holder Jane Roe"));
  QOH form_resources = QOH::newDictionary();
  form_resources.replaceKey("/Font", b.page_resources(drawn).getKey("/Font").shallowCopy());
  b.add_form(b.page_resources(drawn), "Fm", redaction_fixtures::show(font, 72, 700, "Holder Jane Roe"),
             form_resources);
  b.add_raw_content(drawn, "/Fm Do");
  QTemporaryDir dir;
  const QString out = dir.filePath("out.pdf");
  {
    Built built(b);
    const std::shared_ptr<MinerSession> session = built.doc.miner_session();
    EXPECT_EQ(session->page_result(own)->own_glyphs_only, true);
    EXPECT_EQ(session->page_result(drawn)->own_glyphs_only, false);
    for (const int n : {own, drawn}) {
      session->parse_content_ahead(n);
      Page page = built.doc[n];
      page.add_redaction(Rect(60, 80, 300, 100));  // over the whole line
      BlankedImages blanked;
      const std::shared_ptr<ContentRewrite> later = page.apply_redactions_later(false, blanked);
      EXPECT_EQ(later == nullptr, n == drawn) << n;
      if (later) later->run();
      page.finish_redactions();
    }
    built.doc.save(out);
  }
  for (const int n : {own, drawn}) {
    for (const QString& text : {redaction_fixtures::pdftotext(out, n), redaction_fixtures::our_text(out, n)}) {
      EXPECT_FALSE(text.contains("Jane")) << n << ": " << text.toStdString();
    }
  }
}

// ---- Page: overlays and fitted text ---------------------------------------------------------

struct DrawFixture {
  PdfBuilder b;
  explicit DrawFixture(testsupport::PageOptions options = {}, QByteArray content = "1 0 0 1 50 50 cm") {
    b.add_page(options);
    b.add_raw_content(0, content);
  }
};

TEST(PageOverlay, BoxesGoInOneBlockAtTheirPlace) {
  struct Case {
    testsupport::PageOptions page;
    QList<Rect> rects;
    const char* block;
  } cases[] = {
      {{}, {Rect(100, 50, 200, 80)}, "q 0 0 0 rg 100 712 100 30 re f Q"},
      {page_at(10, 20), {Rect(100, 50, 200, 80)}, "q 0 0 0 rg 110 732 100 30 re f Q"},
      {{}, {Rect(0, 0, 1, 1), Rect(2, 2, 3, 3), Rect(4, 4, 4, 4)},
       "q 0 0 0 rg 0 791 1 1 re f 2 789 1 1 re f 4 788 0 0 re f Q"},
  };
  for (const Case& c : cases) {
    DrawFixture fx(c.page);
    Built built(fx.b);
    Page page = built.doc[0];
    page.draw_rects_overlay(c.rects, BLACK);
    EXPECT_TRUE(is_dirty(built.pdf().get()));
    EXPECT_EQ(content_of(page.pikepdf_page()), normal(std::string("q 1 0 0 1 50 50 cm Q ") + c.block));
  }
}

TEST(PageFittedText, SizesAndPlacesTheTextInTheBox) {
  struct Case {
    Rect rect;
    QString text;
    const char* block;  // "" when nothing is drawn
  } cases[] = {
      // 100 x 20 box at user (100, 722): size 16 by height; AB is 21.344 wide.
      {Rect(100, 50, 200, 70), "AB", "q 1 0 0 rg BT /SVNXHelv 16 Tf 140.328 732 Td (AB) Tj ET Q"},
      // Limited by the width: starts 2 points in and ends at the right edge.
      {Rect(100, 50, 150, 70), "Hello World", "q 1 0 0 rg BT /SVNXHelv 9.289723 Tf 102 732 Td (Hello World) Tj ET Q"},
      {Rect(100, 50, 200, 70), "a(b)\\", "q 1 0 0 rg BT /SVNXHelv 16 Tf 134.552 732 Td (a\\(b\\)\\\\) Tj ET Q"},
      {Rect(100, 50, 100, 70), "AB", ""},
  };
  for (const Case& c : cases) {
    DrawFixture fx({}, {});
    Built built(fx.b);
    Page page = built.doc[0];
    page.draw_text_fitted(c.rect, c.text, {1.0, 0.0, 0.0});
    EXPECT_TRUE(is_dirty(built.pdf().get()));
    EXPECT_EQ(content_of(page.pikepdf_page()), normal(c.block)) << c.text.toStdString();
  }
}

TEST(PageFittedText, RepeatedDrawingAddsNoNestingAndOneFont) {
  DrawFixture fx;
  Built built(fx.b);
  Page page = built.doc[0];
  for (const char* text : {"one", "two", "three"}) page.draw_text_fitted(Rect(100, 50, 200, 70), text, BLACK);
  const std::string content = content_of(page.pikepdf_page());
  int depth = 0, deepest = 0;
  for (const ContentInstruction& i : parse_content_bytes(content)) {
    if (i.op == "q") deepest = std::max(deepest, ++depth);
    if (i.op == "Q") --depth;
  }
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(content.rfind(normal("q 1 0 0 1 50 50 cm Q"), 0), 0u) << content;  // wrapped once, at the first drawing
  QOH fonts = page.pikepdf_page().getKey("/Resources").getKey("/Font");
  EXPECT_EQ(fonts.getKey("/SVNXHelv").unparse(),
            "<< /BaseFont /Helvetica /Encoding /WinAnsiEncoding /Subtype /Type1 /Type /Font >>");
}

TEST(PageFittedText, InheritedResourcesStayInReach) {
  PdfBuilder b;
  b.add_page();
  b.add_text(0, 72, 700, "Body");
  QOH page_dict = b.page_dict(0);
  b.qpdf().getRoot().getKey("/Pages").replaceKey("/Resources", page_dict.getKey("/Resources"));
  page_dict.removeKey("/Resources");
  Built built(b);
  Page page = built.doc[0];
  page.draw_text_fitted(Rect(100, 50, 200, 70), "AB", BLACK);
  QOH fonts = page.pikepdf_page().getKey("/Resources").getKey("/Font");
  EXPECT_TRUE(fonts.hasKey("/SVNXHelv"));
  EXPECT_TRUE(fonts.hasKey("/F1"));
  EXPECT_FALSE(built.doc.pikepdf_obj()->qpdf().getRoot().getKey("/Pages").getKey("/Resources").getKey("/Font").hasKey(
      "/SVNXHelv"));
}

TEST(PageFittedText, RedactsFirstAndShowsAccentedText) {
  // Queued redactions are applied before anything is drawn: the box goes under the text.
  PdfBuilder b;
  b.add_page();
  b.add_text(0, 72, 700, "Name: John Smith");
  QTemporaryDir dir;
  const QString in = b.save(dir.filePath("in.pdf")), out = dir.filePath("out.pdf");
  const Rect area = redaction_fixtures::glyph_rect(b.bytes(), 0, std::nullopt, 6, 10);
  {
    Document doc = Document::open(in);
    Page page = doc[0];
    page.add_redaction(area);
    page.draw_text_fitted(area, "Café ☃", {1.0, 0.0, 0.0});
    EXPECT_TRUE(page.pending_redactions().isEmpty());
    const std::string content = content_of(page.pikepdf_page());
    EXPECT_LT(content.find(" re"), content.find("SVNXHelv"));
    doc.save(out);
  }
  const QString text = redaction_fixtures::pdftotext(out, 0);
  EXPECT_TRUE(text.contains("Café ?")) << text.toStdString();
  EXPECT_TRUE(text.contains("Name:"));
  EXPECT_FALSE(text.contains("John"));
}

TEST(PageFittedText, AccentedCapitalsStayInsideTheirBox) {
  // Measured with 500 units per accented letter, "ÉÉÉ" came out about a third wider than
  // its box; with the glyphs' own widths its ink stays inside.
  PdfBuilder b;
  b.add_page({200, 200});
  QTemporaryDir dir;
  const QString in = b.save(dir.filePath("in.pdf")), out = dir.filePath("out.pdf");
  const Rect box(50, 60, 90, 100);  // width limits the size
  {
    Document doc = Document::open(in);
    Page page = doc[0];
    page.add_redaction(box, {1.0, 1.0, 1.0});
    page.draw_text_fitted(box, "ÉÉÉ", {0.0, 0.0, 0.0});
    doc.save(out);
  }
  constexpr int dpi = 288;
  constexpr double scale = dpi / 72.0;
  const QImage image = redaction_fixtures::render_page(out, 0, dpi);
  int inked = 0, outside = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) > 128) continue;
      ++inked;
      const double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
      if (px < box.x0() || px > box.x1() || py < box.y0() || py > box.y1()) ++outside;
    }
  }
  EXPECT_GT(inked, 200);
  EXPECT_EQ(outside, 0);
  EXPECT_TRUE(redaction_fixtures::pdftotext(out, 0).contains("ÉÉÉ"));
}

TEST(PageRedactionBoxes, AreClippedToTheMediaBoxBeforeTheyAreWritten) {
  // A box far outside the page used to be written with 23-digit numbers that readers refuse.
  PdfBuilder b;
  b.add_page({200, 200});
  b.add_text(0, 20, 100, "Name: John Smith");
  QTemporaryDir dir;
  const QString in = b.save(dir.filePath("in.pdf")), out = dir.filePath("out.pdf");
  const Rect far(1e22, 1e22, 2e22, 2e22);
  {
    Document doc = Document::open(in);
    Page page = doc[0];
    page.add_redaction(far);
    page.add_redaction(Rect(-50, 90, 250, 1e22));  // across the whole page, downwards
    page.apply_redactions();
    page.draw_rects_overlay({far, Rect(150, -1e22, 1e22, 20)}, {0, 0, 1});
    page.draw_text_fitted(far, "far", {0, 0, 0});
    const std::string content = content_of(page.pikepdf_page());
    EXPECT_NE(content.find("0 0 200 110 re"), std::string::npos) << content;
    EXPECT_NE(content.find("150 180 50 20 re"), std::string::npos) << content;
    EXPECT_EQ(content.find("SVNXHelv"), std::string::npos) << content;
    EXPECT_EQ(content.find("00000000"), std::string::npos) << content;
    doc.save(out);
  }
  int code = 0;
  const QByteArray check = testsupport::run_tool("qpdf", {"--check", out}, &code);
  EXPECT_EQ(code, 0) << check.constData();
  EXPECT_FALSE(redaction_fixtures::pdftotext(out, 0).contains("John"));
}

TEST(HelveticaMetrics, TextWidth) {
  struct Case {
    QString text;
    double size, width;
  } cases[] = {
      {"", 12.0, 0.0},      {"Hello", 10.0, 22.78}, {"AB", 1.0, 1.334},    {"é", 1.0, 0.556},
      {"ÉÉÉ", 1.0, 2.001},  {"€…", 1.0, 1.556},     {"\u00a0", 1.0, 0.278}, {"\t", 1.0, 0.556},
      {"☃", 2.0, 1.112},    {"W@", -1.0, -1.959},   {"Hi", 0.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(pdf_backend::text_width(c.text, c.size), c.width, 1e-9) << c.text.toStdString();
  }
}

}  // namespace
