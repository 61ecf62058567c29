// The preview panel with the real detection helper on generated files: loading and failing to
// load, the routing of detection answers to pages, cards and matches, OCR activity, the
// redacted view, zoom and navigation, search scrolling, selections, drops, loads inside other
// loads, and bad input.

#include "gui/preview/preview_panel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <csignal>

#include "gui/support/detection_service_fixtures.h"
#include "gui/preview/page_container.h"
#include "gui/window/main_window_fixture.h"
#include "settings/settings_file.h"
#include "gui/preview/thumbnail_strip.h"
#include "pdf_backend/backend.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "workspace/workspace.h"

namespace {

using gui::DetectionResult;
using gui::PreviewLabel;
using gui::PreviewPanel;
using Json = nlohmann::ordered_json;
using Rect = pdf_backend::Rect;
using servicetest::wait_for;

// Only these two types are switched on, and the tests look boxes up by the same names through
// box_of_type. A test that needs another type must enable it here or through the store.
settings::Settings detection_settings() {
  settings::Settings s;
  s.enabled_types = QStringList{QStringLiteral("ssn"), QStringLiteral("email")};
  return s;
}

// A panel of 900 x 700 on screen with the real helper and the test's context.
struct PanelTest : ::testing::Test {
  // The members from here down to panel are destroyed in reverse order, so everything the panel
  // was given a pointer to is still alive when it goes. Keep panel last.
  servicetest::HelperChoice helper;
  QTemporaryDir dir;
  // A home of the test's own, where the settings the panel observes are written.
  QTemporaryDir home;
  // Read while the fixture is being constructed, before SetUp points HOME at the temporary
  // directory. TearDown puts this value back.
  const QByteArray old_home = qgetenv("HOME");
  settings::Store settings{detection_settings()};
  // The panel gets the addresses of this list and the next in make_panel, so a test can fill them
  // after the panel exists and the following load sees the new texts.
  QStringList manual;
  QStringList blocklist;
  // Outlives the panel, for the tests that have the panel observe it.
  workspace::Workspace work;
  std::unique_ptr<PreviewPanel> panel;

  // HOME is changed before the panel is made, so nothing the panel does from its construction on
  // can use the home of whoever runs the tests.
  void SetUp() override {
    qputenv("HOME", QFile::encodeName(home.path()));
    make_panel();
  }
  // Can run twice: one test calls it in its own body to replace the panel, and the framework calls
  // it again at the end. The null check covers a test that leaves no panel behind.
  void TearDown() override {
    if (panel) panel->shutdown();
    panel.reset();
    qputenv("HOME", old_home);
  }
  // Starts from a copy of the current settings, so the enabled types survive the change. The tests
  // call it before load_file, so that the first OCR request already has the new language.
  void set_ocr_language(const QString& language) {
    settings::Settings changed = settings.settings();
    changed.ocr_language = language;
    settings.apply(changed);
  }
  // The size and show() come before any load because fit-to-width is worked out from the scroll
  // area's viewport, and because isVisible() is false for every child of a panel that is not
  // shown.
  void make_panel() {
    panel = std::make_unique<PreviewPanel>();
    panel->set_context(&settings, &manual, &blocklist);
    panel->resize(900, 700);
    panel->show();
  }
  QString file(const char* name) const { return dir.filePath(QLatin1String(name)); }
  // Null while no document is on show, since the panel then has no page container. The label
  // belongs to the current load, so look it up again after load_file and do not keep the pointer.
  PreviewLabel* label(int page) const {
    return panel->page_container() ? panel->page_container()->label_for_page(page) : nullptr;
  }
  // Made for polling in wait_for: a page with no label yet counts as having no boxes. It looks at
  // engine detections alone, so boxes from the manual texts do not satisfy it.
  bool has_boxes(int page) const { return label(page) && !label(page)->engine_detections().isEmpty(); }
  gui::ThumbnailButton* card(int page) const { return panel->thumbnail_strip()->card(page); }
  int viewport_height() const { return panel->scroll_area()->viewport()->height(); }
  int scroll() const { return panel->scroll_area()->verticalScrollBar()->value(); }
};

// Searches every recorded emission, not just the last, because later ones may report other pages.
// A match left from an earlier load would count too, so clear the spy before checking a second
// load.
bool pairs_hold(const QList<QVariantList>& spy, const QString& text) {
  for (const QVariantList& args : spy)
    for (const ocr_helper::DetectedMatch& match : args.at(0).value<ocr_helper::DetectedMatches>())
      if (match.text == text) return true;
  return false;
}

// The box pdftotext gives the word `text` on page 1, in the displayed page's frame.
std::optional<Rect> pdftotext_box(const QString& pdf, const QString& text) {
  const std::optional<QRectF> box = testsupport::pdftotext_word_box(pdf, text);
  if (!box) return std::nullopt;
  // QRectF's right() and bottom() are exactly left plus width and top plus height, without the
  // one-off of the integer QRect, so the corners carry over as they are.
  return Rect(box->left(), box->top(), box->right(), box->bottom());
}

// Tests the centre of the word, not its whole area, because two programs rarely agree on the exact
// extent of glyphs. A word from 100 to 180 across and 70 to 84 down has its centre at (140, 77); a
// box from 102 to 178 and 72 to 83 covers it although it is smaller. Edges count as inside.
bool covers(const Rect& box, const Rect& word) {
  const double cx = (word.x0() + word.x1()) / 2, cy = (word.y0() + word.y1()) / 2;
  return box.x0() <= cx && cx <= box.x1() && box.y0() <= cy && cy <= box.y1();
}

// Detections and their types are parallel lists joined by index. The size check keeps a shorter
// type list from being read past its end, and the first box of the type wins when there are
// several.
std::optional<Rect> box_of_type(const PreviewLabel& l, const QString& type) {
  for (qsizetype i = 0; i < l.engine_detections().size(); ++i)
    if (i < l.engine_detection_types().size() && l.engine_detection_types()[i] == type) return l.engine_detections()[i];
  return std::nullopt;
}

// --- detection answers --------------------------------------------------------------------

TEST_F(PanelTest, ATextPageGetsItsBoxesOnPageAndCardAndItsMatchesThenAnswersFromTheCache) {
  const QString path = servicetest::text_pdf(file("t.pdf"), 2);
  QSignalSpy matches(panel.get(), &PreviewPanel::matches_updated);
  panel->load_file(path);
  ASSERT_TRUE(wait_for([&] { return has_boxes(0); }));
  const std::optional<Rect> ssn = box_of_type(*label(0), QStringLiteral("ssn"));
  ASSERT_TRUE(ssn);
  EXPECT_TRUE(covers(*ssn, *pdftotext_box(path, QStringLiteral("123-45-6789"))));
  // The lists are compared for equality without any scaling: card and page hold the same
  // rectangles in page units, whatever size each is drawn at.
  EXPECT_EQ(card(0)->engine_rects(), label(0)->engine_detections());
  EXPECT_TRUE(card(0)->has_pii());
  EXPECT_TRUE(pairs_hold(matches, QStringLiteral("123-45-6789")));
  EXPECT_EQ(panel->preview_path(), path);

  // Back to the file: its pages are answered inside their set-up, with no request to the
  // helper (which would show in the provider's text-detection status).
  ASSERT_TRUE(wait_for([&] { return has_boxes(1); }));
  // Both pages had to have their boxes before this load, or the second page might not be in the
  // cache yet when the file comes back.
  panel->load_file(servicetest::text_pdf(file("other.pdf"), 1));
  ASSERT_TRUE(wait_for([&] { return has_boxes(0); }));
  // The spy starts only once the other file has its boxes, so the requests made for that file are
  // not counted. Empty status texts are let through, since only a text that says something would
  // mean a request.
  QSignalSpy requests(panel->detection_provider(), &gui::DetectionProvider::text_detect_status);
  matches.clear();
  panel->load_file(path);
  ASSERT_TRUE(wait_for([&] { return has_boxes(0) && has_boxes(1); }));
  for (const QVariantList& args : requests) EXPECT_TRUE(args.at(0).toString().isEmpty()) << args.at(0).toString().toStdString();
  EXPECT_TRUE(pairs_hold(matches, QStringLiteral("123-45-6789")));
}

// Kept off until text on a turned page is read in its displayed frame: the page's words come
// apart glyph by glyph today, so the number is not found.
TEST_F(PanelTest, ARotatedPageGetsBoxesOverTheDisplayedDigits) {
  testsupport::PdfBuilder b;
  const int page = b.add_page({.rotate = 90});
  b.add_text(page, 72, 720, QStringLiteral("SSN: 123-45-6789"));
  const QString path = b.save(file("rot.pdf"));
  panel->load_file(path);
  ASSERT_TRUE(wait_for([&] { return has_boxes(0); }));
  const std::optional<Rect> word = pdftotext_box(path, QStringLiteral("123-45-6789"));
  ASSERT_TRUE(word);
  const std::optional<Rect> ssn = box_of_type(*label(0), QStringLiteral("ssn"));
  ASSERT_TRUE(ssn);
  EXPECT_TRUE(covers(*ssn, *word)) << ssn->x0() << "," << ssn->y0() << " " << word->x0() << "," << word->y0();
  EXPECT_EQ(card(0)->engine_rects(), label(0)->engine_detections());
}

TEST_F(PanelTest, AScanGoesThroughOcrWithItsHintAndActivity) {
  const QString path = servicetest::scanned_pdf(file("scan.pdf"), 1);
  QSignalSpy active(panel.get(), &PreviewPanel::ocr_active);
  QStringList hints;
  // The hint has to be read at the moment OCR starts: by the time the boxes are there it is empty
  // again, as the check further down requires.
  QObject::connect(panel->detection_provider(), &gui::DetectionProvider::ocr_started, panel.get(),
                   [&] { hints.append(panel->ocr_hint_text()); });
  panel->load_file(path);
  ASSERT_TRUE(wait_for([&] { return has_boxes(0); }, 120'000));
  EXPECT_TRUE(hints.contains(QStringLiteral("Running OCR...")));
  EXPECT_TRUE(panel->ocr_hint_text().isEmpty());
  // The signal may come more than once with the same value, so the test asks only that activity
  // was reported at some point and that the last report says it ended.
  QList<bool> states;
  for (const QVariantList& args : active) states.append(args.at(0).toBool());
  EXPECT_TRUE(states.contains(true));
  EXPECT_FALSE(states.last());
  EXPECT_TRUE(box_of_type(*label(0), QStringLiteral("ssn")));
  EXPECT_FALSE(label(0)->words().isEmpty());
}

TEST_F(PanelTest, AnUnknownOcrLanguageReportsTheFailureAndEndsActivity) {
  set_ocr_language(QStringLiteral("zzz"));
  const QString path = servicetest::scanned_pdf(file("scan.pdf"), 1);
  QSignalSpy active(panel.get(), &PreviewPanel::ocr_active);
  panel->load_file(path);
  ASSERT_TRUE(wait_for([&] { return panel->ocr_hint_text().startsWith(QStringLiteral("OCR failed: ")); }, 120'000));
  EXPECT_FALSE(active.last().at(0).toBool());
  // A page whose OCR failed must leave the pending set as a finished one does, or the panel would
  // go on counting it as under way.
  EXPECT_TRUE(panel->ocr_pending_pages().isEmpty());
  ASSERT_TRUE(label(0));
  EXPECT_TRUE(label(0)->engine_detections().isEmpty());
}

TEST_F(PanelTest, ARedactedOutputShowsOnlyAlsoRedactBoxesUntilDetectionIsRefreshed) {
  const QString source = servicetest::text_pdf(file("src.pdf"), 1);
  const QString output = file("src_redacted.pdf");
  // The output is a plain copy that still contains the number and the address. Missing engine
  // boxes therefore show that the panel holds them back in the redacted view, not that there was
  // nothing to find.
  ASSERT_TRUE(QFile::copy(source, output));
  const gui::OutputPaths outputs{{source, output}};
  panel->set_output_paths(&outputs);
  manual = {QStringLiteral("person0@example.com")};
  QSignalSpy matches(panel.get(), &PreviewPanel::matches_updated);
  // The file on show is the output, but it is loaded on behalf of the source: preview_path() gives
  // the source afterwards. The last argument asks for the redacted view, the one before it for
  // keeping the reader's place.
  panel->load_file(output, source, false, true);
  // Waits on the manual box, the one kind expected in this view. Waiting on has_boxes would run
  // into the timeout.
  ASSERT_TRUE(wait_for([&] { return label(0) && !label(0)->manual_detections().isEmpty(); }));
  EXPECT_TRUE(label(0)->engine_detections().isEmpty());
  EXPECT_TRUE(card(0)->engine_rects().isEmpty());
  EXPECT_FALSE(card(0)->manual_rects().isEmpty());
  EXPECT_TRUE(matches.last().at(0).value<ocr_helper::DetectedMatches>().isEmpty());
  EXPECT_EQ(panel->preview_path(), source);

  // A refresh leaves the redacted view at once, so the flag is checked without waiting, while the
  // engine boxes come later with the detection answer.
  panel->refresh_detection();
  EXPECT_FALSE(panel->viewing_redacted());
  ASSERT_TRUE(wait_for([&] { return has_boxes(0); }));
  EXPECT_TRUE(pairs_hold(matches, QStringLiteral("123-45-6789")));
}

// Observing a workspace, the panel adds what a shown page holds to its detections itself,
// under the name of the file on show.
TEST_F(PanelTest, APagesMatchesReachTheObservedWorkspace) {
  panel->set_workspace(&work);
  const QString path = servicetest::text_pdf(file("t.pdf"), 1);
  work.add_files({path});
  panel->load_file(path);
  ASSERT_TRUE(wait_for([&] { return work.detection_index(QStringLiteral("123-45-6789")) >= 0; }));
  // The workspace records the bare file name, not the full path, as the place where the text was
  // found.
  EXPECT_EQ(work.detected_files().value(QStringLiteral("123-45-6789")), QSet<QString>{QStringLiteral("t.pdf")});
}

// Observing a workspace, the panel takes the outputs, rectangles and texts to mark from it
// and follows its changes without being told.
TEST_F(PanelTest, AnObservedWorkspacesChangesReachThePagesWithoutAHandCall) {
  panel->set_workspace(&work);
  const QString source = servicetest::text_pdf(file("src.pdf"), 1);
  const QString output = file("src_redacted.pdf");
  ASSERT_TRUE(QFile::copy(source, output));
  work.add_files({source});
  work.set_output(source, output);
  work.set_enabled_types(settings.settings().enabled_types);
  panel->load_file(output, source, false, true);
  ASSERT_TRUE(wait_for([&] { return label(0) != nullptr; }));

  const Rect drawn(10, 20, 60, 40);
  // The rectangle is filed under the source although the output is on show, and it must still
  // reach the page. There is no wait before the check: the workspace's change has to arrive during
  // the call itself. The same holds for the deletion, which names page 0 and the rectangle's index
  // 0.
  work.add_rect(source, 0, drawn);
  EXPECT_EQ(label(0)->rect_overlays(), QList<Rect>{drawn});
  ASSERT_TRUE(work.delete_rect(source, 0, 0));
  EXPECT_TRUE(label(0)->rect_overlays().isEmpty());

  // Detections of a type switched on become texts to mark; the output stays on show.
  work.accumulate_detections({{"email", "Email", "person0@example.com"}}, source);
  EXPECT_EQ(panel->redaction_targets(), QStringList{"person0@example.com"});
  EXPECT_TRUE(panel->viewing_redacted());

  // Switching the types off drops them from the texts to mark and leaves the redacted view.
  work.set_enabled_types({});
  EXPECT_TRUE(panel->redaction_targets().isEmpty());
  EXPECT_FALSE(panel->viewing_redacted());
}

TEST_F(PanelTest, ResultsForAnotherFileAreDroppedAndAFailedDetectionKeepsThePage) {
  const QString path = servicetest::text_pdf(file("t.pdf"), 1);
  panel->load_file(path);
  ASSERT_TRUE(wait_for([&] { return has_boxes(0); }));
  const QList<Rect> boxes = label(0)->engine_detections();
  // Both spies are created after the first detection has finished, so whatever they record was
  // caused by the two results sent below.
  QSignalSpy matches(panel.get(), &PreviewPanel::matches_updated);
  QSignalSpy status(panel.get(), &PreviewPanel::ocr_status);

  // The test emits the provider's signal itself, in the panel's own thread, so the panel has
  // handled the result when emit returns. This result has the page number of the page on show and
  // differs only in its path. It carries no detections, so if it were accepted the page would lose
  // its boxes.
  auto foreign = std::make_shared<DetectionResult>();
  foreign->pdf_path = file("elsewhere.pdf");
  foreign->page_num = 0;
  emit panel->detection_provider()->detection_ready(foreign);
  // Right file and right page, but failed and without detections. The panel must report the error
  // and must not take the empty list for an answer that the page holds nothing.
  auto failed = std::make_shared<DetectionResult>();
  failed->pdf_path = path;
  failed->page_num = 0;
  failed->failed = true;
  failed->error = QStringLiteral("boom");
  emit panel->detection_provider()->detection_ready(failed);
  EXPECT_EQ(label(0)->engine_detections(), boxes);
  EXPECT_EQ(card(0)->engine_rects(), boxes);
  EXPECT_EQ(matches.count(), 0);
  ASSERT_GE(status.count(), 1);
  // Page numbers are counted from 0 in the code and from 1 in texts for the reader, so page_num 0
  // is reported as page 1.
  EXPECT_EQ(status.last().at(0).toString(), QStringLiteral("Detection failed on page 1: boom"));
}

TEST(PreviewPrefetch, AsksOnlyForKnownImageOnlyPagesAhead) {
  // Pages 1-3 known image-only, 4 a text page, 5 unknown.
  const auto verdict = [](int page) -> std::optional<bool> {
    if (page >= 1 && page <= 3) return true;
    if (page == 4) return false;
    return std::nullopt;
  };
  // The current page 0 is not a candidate itself. Page 4 is left out because it has text and page
  // 5 because its kind is unknown; an unknown page is not guessed to be a scan.
  EXPECT_EQ(gui::prefetch_candidates(0, 10, verdict), (QList<int>{1, 2, 3}));
  EXPECT_EQ(gui::prefetch_candidates(9, 10, verdict), QList<int>{});
  // The verdict says yes to everything here, so only the page count can stop the list: of three
  // pages, 1 and 2 lie ahead and 3 does not exist.
  EXPECT_EQ(gui::prefetch_candidates(0, 3, [](int) { return std::optional<bool>(true); }), (QList<int>{1, 2}));
}

// --- loading, navigation and zoom ---------------------------------------------------------

QString mixed_widths_pdf(const QString& path, int pages) {
  testsupport::PdfBuilder b;
  for (int p = 0; p < pages; ++p) {
    // Only the second page is wider, 800 against 612. Fitting to the width of the first page would
    // leave this one wider than the view.
    const int page = b.add_page({.width = p == 1 ? 800.0 : 612.0});
    b.add_text(page, 72, 720, QStringLiteral("Page %1 SSN: 123-45-6789").arg(p));
  }
  return b.save(path);
}

TEST_F(PanelTest, FitStepsAndPreservedStateKeepTheReadersPlace) {
  panel->load_file(mixed_widths_pdf(file("w.pdf"), 4));
  const gui::PageContainer* container = panel->page_container();
  ASSERT_TRUE(container);
  // No wait is needed: the pages are laid out when load_file returns. The widest page is fitted to
  // the viewport less 20 pixels, with one pixel allowed for rounding.
  EXPECT_NEAR(container->max_page_width(), panel->scroll_area()->viewport()->width() - 20, 1);
  EXPECT_EQ(panel->fit_mode(), QStringLiteral("width"));
  EXPECT_TRUE(panel->zoom_label()->text().endsWith(QLatin1Char('%')));
  EXPECT_EQ(panel->page_label()->text(), QStringLiteral("Page 1 / 4"));
  EXPECT_FALSE(panel->prev_button()->isEnabled());

  // A third of the way into page 1 stays a third of the way in after "+".
  const int top = container->page_y_offset(1);
  panel->scroll_area()->verticalScrollBar()->setValue(top + container->page_height(1) / 3);
  // The place is kept as a fraction of the page because its height in pixels changes with the
  // zoom. With the page starting at 1500 and 900 high, a scroll value of 1800 gives 300 / 900, or
  // a third; the same third must come out of the new offset and height.
  const double before = double(scroll() - top) / container->page_height(1);
  panel->zoom_in();
  EXPECT_FALSE(panel->fit_mode());
  const double after = double(scroll() - container->page_y_offset(1)) / container->page_height(1);
  // The tolerance is two pixels expressed as a fraction of the page's new height, which is room
  // for whole-pixel scroll values.
  EXPECT_NEAR(after, before, 2.0 / container->page_height(1));
  EXPECT_EQ(panel->page_label()->text(), QStringLiteral("Page 2 / 4"));

  // Twenty steps are more than the whole range takes, so this run and the next one end at the
  // limits and show that further steps leave the zoom there.
  for (int i = 0; i < 20; ++i) panel->zoom_in();
  EXPECT_DOUBLE_EQ(panel->zoom(), 4.0);
  EXPECT_EQ(panel->zoom_label()->text(), QStringLiteral("400%"));
  for (int i = 0; i < 20; ++i) panel->zoom_out();
  EXPECT_DOUBLE_EQ(panel->zoom(), 0.5);
  EXPECT_EQ(panel->zoom_label()->text(), QStringLiteral("50%"));

  panel->zoom_in();
  panel->zoom_in();  // 1.0
  panel->go_to_page(2);
  const int kept = scroll();
  // With the third argument true, zoom, scroll position and the switched-off fit mode all survive,
  // and they are back by the time the call returns. The plain load of the same file below resets
  // all three.
  panel->load_file(file("w.pdf"), QString(), true);
  EXPECT_DOUBLE_EQ(panel->zoom(), 1.0);
  EXPECT_EQ(scroll(), kept);
  EXPECT_FALSE(panel->fit_mode());
  panel->load_file(file("w.pdf"));
  EXPECT_EQ(scroll(), 0);
  EXPECT_EQ(panel->fit_mode(), QStringLiteral("width"));
}

TEST_F(PanelTest, AFileThatCannotBeOpenedLeavesNothingOfThePreviousOne) {
  // A good file with two pages comes first, so that there are cards, labels and enabled buttons
  // which the failed load has to take away.
  panel->load_file(servicetest::text_pdf(file("t.pdf"), 2));
  ASSERT_TRUE(panel->thumbnail_strip()->isVisible());
  const QString locked = testsupport::corpus_path(QStringLiteral("005-libreoffice-writer-password/libreoffice-writer-password.pdf"));
  QSignalSpy active(panel.get(), &PreviewPanel::ocr_active);
  panel->load_file(locked);
  EXPECT_TRUE(panel->placeholder_text().startsWith(QStringLiteral("Cannot open PDF: "))) << panel->placeholder_text().toStdString();
  EXPECT_GT(panel->placeholder_text().size(), QStringLiteral("Cannot open PDF: ").size());
  for (QPushButton* b : {panel->prev_button(), panel->next_button(), panel->zoom_in_button(), panel->zoom_out_button(),
                         panel->fit_width_button(), panel->fit_page_button()})
    EXPECT_FALSE(b->isEnabled());
  EXPECT_FALSE(panel->thumbnail_strip()->isVisible());
  EXPECT_EQ(panel->thumbnail_strip()->card_count(), 0);
  EXPECT_TRUE(panel->zoom_label()->text().isEmpty());
  EXPECT_TRUE(panel->page_label()->text().isEmpty());
  // The path of the file that failed stays set although there is no document and no container.
  // Code that needs a document must test current_doc() and not the path; only clear() empties the
  // path.
  EXPECT_EQ(panel->preview_path(), locked);
  EXPECT_FALSE(panel->current_doc());
  EXPECT_FALSE(panel->page_container());
  EXPECT_FALSE(active.last().at(0).toBool());

  // The spy is made after the failed load, so the one emission it must see is the empty list sent
  // by clear().
  QSignalSpy matches(panel.get(), &PreviewPanel::matches_updated);
  panel->clear();
  EXPECT_EQ(panel->placeholder_text(), QStringLiteral("Select a file to preview"));
  EXPECT_FALSE(panel->preview_path());
  ASSERT_EQ(matches.count(), 1);
  EXPECT_TRUE(matches.at(0).at(0).value<ocr_helper::DetectedMatches>().isEmpty());
}

// The QLabel of the placeholder, or of the OCR hint, on show.
QLabel* shown_label(const PreviewPanel& panel, const QString& text) {
  // Looks through children at every depth and skips hidden labels, which could hold the same text.
  // Visibility counts only because the fixture has shown the panel. The label found still belongs
  // to the panel.
  for (QLabel* l : panel.findChildren<QLabel*>()) {
    if (l->isVisible() && l->text() == text) return l;
  }
  return nullptr;
}

TEST_F(PanelTest, NamesAndMessagesThatLookLikeMarkupShowAsTheyAre) {
  // The markup has opening tags only, since a closing tag contains a slash, which would separate
  // directories in a file name.
  const QString bad = file("<b>Bad<br>file.pdf");
  QFile garbage(bad);
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  // The header is that of a PDF and the rest is not, so it is the opening that fails. The file is
  // closed before the load so that its contents are on disk.
  garbage.write("%PDF-1.7\nnot a PDF\n");
  garbage.close();
  panel->load_file(bad);
  const QString text = panel->placeholder_text();
  ASSERT_TRUE(text.startsWith(QStringLiteral("Cannot open PDF: "))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("<b>Bad<br>file.pdf"))) << text.toStdString();
  const QLabel* placeholder = shown_label(*panel, text);
  ASSERT_NE(placeholder, nullptr);
  // A QLabel starts out with Qt::AutoText and draws text that looks like HTML as rich text. The
  // name is shown literally only if the format is set to plain.
  EXPECT_EQ(placeholder->textFormat(), Qt::PlainText);

  // The OCR hint with a failure whose message names a language that looks like markup.
  set_ocr_language(QStringLiteral("<i>zz"));
  panel->load_file(servicetest::scanned_pdf(file("<u>scan.pdf"), 1));
  ASSERT_TRUE(wait_for([&] { return panel->ocr_hint_text().startsWith(QStringLiteral("OCR failed: ")); }, 120'000));
  EXPECT_TRUE(panel->ocr_hint_text().contains(QStringLiteral("'<i>zz'"))) << panel->ocr_hint_text().toStdString();
  const QLabel* hint = shown_label(*panel, panel->ocr_hint_text());
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->textFormat(), Qt::PlainText);
}

TEST_F(PanelTest, ScrollingToAFarHitEndsAHundredPixelsInsideTheView) {
  panel->load_file(servicetest::text_pdf(file("ten.pdf"), 10));
  const gui::PageContainer* container = panel->page_container();
  const Rect hit(100, 400, 200, 420);
  const double z = panel->zoom();
  panel->scroll_to_rect(8, hit);
  // The hit's middle is at (400 + 420) / 2 = 410 in page units; times the zoom, plus the page's
  // offset, that is its place in the whole column of pages.
  const int y_below = container->page_y_offset(8) + int(410 * z);
  // Coming from above, the hit stops 100 pixels short of the lower edge: in a view 600 high it
  // sits at 500. Coming back up to page 1 it stops 100 pixels below the upper edge, so the
  // direction of travel decides which edge counts.
  EXPECT_NEAR(y_below - scroll(), viewport_height() - 100, 1);
  panel->scroll_to_rect(1, hit);
  const int y_above = container->page_y_offset(1) + int(410 * z);
  EXPECT_NEAR(y_above - scroll(), 100, 1);
}

TEST_F(PanelTest, TheLastOfSixThousandPagesIsReachedAtFourHundredPercent) {
  panel->load_file(servicetest::text_pdf(file("long.pdf"), 6000));
  while (panel->zoom() < PreviewPanel::ZOOM_MAX) panel->zoom_in();
  const gui::PageContainer* container = panel->page_container();
  // Makes sure the test meets its case: the pages together must be higher than the container may
  // be. If the limit is raised or pages get smaller, this stops the test before it passes for no
  // reason.
  ASSERT_GT(container->total_height(), gui::PageContainer::MAX_HEIGHT);

  panel->go_to_page(5999);
  EXPECT_EQ(panel->page_label()->text(), QStringLiteral("Page 6000 / 6000"));
  EXPECT_EQ(panel->current_page(), 5999);
  EXPECT_FALSE(panel->next_button()->isEnabled());
  // The page at the far end must be set up and detected like any other, not merely be reachable by
  // its number.
  ASSERT_TRUE(wait_for([&] { return has_boxes(5999); }));

  // Back a page with the button, a zoom step that keeps the place, and a hit near the end
  // brought into view.
  panel->prev_page();
  EXPECT_EQ(panel->current_page(), 5998);
  panel->zoom_out();
  EXPECT_EQ(panel->current_page(), 5998);
  panel->zoom_in();
  EXPECT_EQ(panel->current_page(), 5998);
  const Rect hit(100, 700, 200, 720);
  panel->scroll_to_rect(5999, hit);
  // Asks the page's own label where the middle of the hit, 710 in page units, lies in the
  // viewport. That is its real position on screen, so the check does not depend on scroll values
  // matching offsets in a column this high.
  const QPoint centre = label(5999)->mapTo(panel->scroll_area()->viewport(), QPoint(0, int(710 * panel->zoom())));
  EXPECT_NEAR(centre.y(), viewport_height() - 100, 2);
}

// --- selections, drops ----------------------------------------------------------------------

void select_first_words(PreviewLabel* l) {
  // A failed ASSERT leaves only this helper, not the test that called it. The caller therefore
  // checks afterwards that something was selected.
  ASSERT_GE(l->words().size(), 2);
  // Word boxes are in page units and mouse events in the label's pixels. At zoom 0.5 a word from
  // 72 to 100 has its middle at 43.
  const auto centre = [&](const pdf_backend::Word& w) {
    return QPoint(int((w.x0 + w.x1) / 2 * l->zoom()), int((w.y0 + w.y1) / 2 * l->zoom()));
  };
  QTest::mousePress(l, Qt::LeftButton, {}, centre(l->words()[0]));
  QTest::mouseMove(l, centre(l->words()[1]));
  QTest::mouseRelease(l, Qt::LeftButton, {}, centre(l->words()[1]));
}

TEST_F(PanelTest, SelectionOperationsActOnTheFirstPageWithASelection) {
  panel->load_file(servicetest::text_pdf(file("five.pdf"), 5));
  // Zooming out makes the pages small enough for pages 2 and 3 to be worked on together.
  for (int i = 0; i < 8; ++i) panel->zoom_out();
  panel->go_to_page(2);
  // Words are waited for as well as boxes, because the drag that follows needs words to start and
  // end on.
  ASSERT_TRUE(wait_for([&] { return has_boxes(2) && has_boxes(3) && !label(2)->words().isEmpty() && !label(3)->words().isEmpty(); }));
  select_first_words(label(2));
  select_first_words(label(3));
  ASSERT_FALSE(label(2)->selected_text().trimmed().isEmpty());
  ASSERT_FALSE(label(3)->selected_text().trimmed().isEmpty());
  // Page 2 wins because it comes first in the document, although the selection on page 3 was made
  // later. Committing follows the same choice, so only page 2 gains manual boxes.
  EXPECT_EQ(panel->selected_text(), label(2)->selected_text());
  EXPECT_EQ(panel->selection_overlaps_detections(), label(2)->selection_overlaps_detections());
  const qsizetype manual2 = label(2)->manual_detections().size(), manual3 = label(3)->manual_detections().size();
  panel->commit_selection_as_manual();
  EXPECT_GT(label(2)->manual_detections().size(), manual2);
  EXPECT_EQ(label(3)->manual_detections().size(), manual3);
  panel->clear_selection();
  // The panel reports the first selection it finds, so an empty text means that page 3 was cleared
  // too and not only page 2.
  EXPECT_TRUE(panel->selected_text().isEmpty());
}

TEST_F(PanelTest, DropsEmitPdfFilesAndTheSortedPdfsOfFolders) {
  const QString a = file("a.pdf"), folder = file("folder"), notes = file("notes.txt");
  QDir().mkpath(folder);
  // The folder gets y.pdf before x.pdf, so an answer in order of creation would differ from the
  // sorted one. The files are empty: the drop goes by name and does not open them.
  for (const QString& p : {a, folder + "/y.pdf", folder + "/x.pdf", notes}) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QSignalSpy dropped(panel.get(), &PreviewPanel::files_dropped);
  // Sends the enter and the drop event directly, so both are handled before mime goes out of
  // scope. The result is whether the enter event was accepted; the drop is sent in either case.
  const auto send_drop = [&](const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel.get(), &drop);
    return enter.isAccepted();
  };
  EXPECT_TRUE(send_drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(folder), QUrl::fromLocalFile(notes)}));
  ASSERT_EQ(dropped.count(), 1);
  // Dropped items keep their order and the folder is replaced in its place by its own PDFs,
  // sorted. The text file is left out without spoiling the rest.
  EXPECT_EQ(dropped.at(0).at(0).toStringList(), (QStringList{a, folder + "/x.pdf", folder + "/y.pdf"}));
  // Neither a text file nor a web address counts, even one ending in .pdf. The drag is refused,
  // and the drop sent after it emits nothing.
  EXPECT_FALSE(send_drop({QUrl::fromLocalFile(notes), QUrl(QStringLiteral("https://example.com/a.pdf"))}));
  EXPECT_EQ(dropped.count(), 1);
}

// --- loads inside loads, bad input ----------------------------------------------------------

TEST_F(PanelTest, ALoadInsideAPreservingLoadLeavesTheLaterFileOnShow) {
  const QString first = servicetest::text_pdf(file("first.pdf"), 2);
  const QString later = servicetest::text_pdf(file("later.pdf"), 5);
  panel->load_file(first);
  // The timer fires as soon as an event loop runs, which happens inside the preserving load below.
  // The later file is thus loaded completely while the outer call is still under way, and the
  // outer call must then not put its own pages or scroll position back.
  QTimer::singleShot(0, panel.get(), [&] { panel->load_file(later); });
  panel->load_file(first, QString(), true);
  EXPECT_EQ(panel->preview_path(), later);
  ASSERT_TRUE(panel->page_container());
  EXPECT_EQ(panel->page_container()->page_count(), 5);
  EXPECT_EQ(panel->scroll_area()->widget(), panel->page_container());
  EXPECT_EQ(panel->thumbnail_strip()->card_count(), 5);

  // The same nesting with clear() in place of a load: the outer call must not bring back a file
  // that was closed in the meantime.
  QTimer::singleShot(0, panel.get(), [&] { panel->clear(); });
  panel->load_file(first, QString(), true);
  EXPECT_FALSE(panel->preview_path());
  EXPECT_FALSE(panel->page_container());
  EXPECT_EQ(panel->placeholder_text(), QStringLiteral("Select a file to preview"));
}

TEST_F(PanelTest, ALoadFromAContextMenuLoopNeverTouchesTheReplacedPages) {
  const QString first = servicetest::text_pdf(file("first.pdf"), 2);
  const QString later = servicetest::text_pdf(file("later.pdf"), 3);
  panel->load_file(first);
  ASSERT_TRUE(wait_for([&] { return has_boxes(0); }));
  PreviewLabel* page = label(0);
  // Takes the place of the menu's own loop. The load replaces the pages while this label is still
  // handling its context menu event, so the label's code must not touch its own state or the old
  // page after the runner returns.
  page->set_menu_runner([&](QMenu*, const QPoint&) {
    panel->load_file(later);
    QApplication::processEvents();
  });
  // The reference points into the label's word list, so it is used up before the event is sent.
  // After that neither word nor page may be used, and the last check looks the label up again.
  const pdf_backend::Word& word = page->words().front();
  const QPoint at(int((word.x0 + word.x1) / 2 * page->zoom()), int((word.y0 + word.y1) / 2 * page->zoom()));
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, page->mapToGlobal(at));
  QApplication::sendEvent(page, &event);
  QApplication::processEvents();
  EXPECT_EQ(panel->preview_path(), later);
  ASSERT_TRUE(wait_for([&] { return has_boxes(0); }));
}

TEST_F(PanelTest, AHelperKilledMidDetectionLeavesThePanelUpAndPagesRight) {
  const QString path = servicetest::text_pdf(file("t.pdf"), 3);
  panel->load_file(path);
  // Either a request is still open or the helper was quick and has answered already. Without the
  // second condition a fast answer could leave the wait hanging until its timeout.
  ASSERT_TRUE(wait_for([&] { return panel->detection_provider()->pending_text_requests() > 0 || has_boxes(0); }));
  const qint64 pid = panel->detection_provider()->client().helper_pid();
  // Has to be a real process id before it goes to kill: 0 would signal the test's whole process
  // group, and -1 every process it may signal.
  ASSERT_GT(pid, 0);
  ::kill(pid_t(pid), SIGKILL);
  // Runs the event loop for a while so that the end of the process is noticed before detection is
  // asked for again.
  servicetest::spin(500);
  panel->refresh_detection();
  ASSERT_TRUE(wait_for([&] { return has_boxes(0) && has_boxes(1); }));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(box_of_type(*label(1), QStringLiteral("ssn")));
}

TEST_F(PanelTest, ASetUpThatFailsLeavesThePageAsItWasAndReachesNoEventLoop) {
  const QString path = servicetest::text_pdf(file("t.pdf"), 2);
  panel->load_file(path);
  ASSERT_TRUE(wait_for([&] { return has_boxes(0) && has_boxes(1); }));
  const QList<Rect> boxes = label(0)->engine_detections();
  // The backend fails every page read from now on ("Document is closed").
  const_cast<pdf_backend::Document*>(panel->current_doc())->close();
  // Sets the pages up again on the closed document. The failure must be caught within the set-up,
  // because an exception must not pass through Qt's event loop; the spin that follows gives any
  // postponed work the chance to fail as well.
  panel->render_page();
  servicetest::spin(200);
  EXPECT_EQ(label(0)->engine_detections(), boxes);
  EXPECT_EQ(card(0)->engine_rects(), boxes);
  EXPECT_TRUE(panel->isVisible());
  // The next file is shown as usual.
  panel->load_file(servicetest::text_pdf(file("next.pdf"), 1));
  ASSERT_TRUE(wait_for([&] { return has_boxes(0); }));
}

TEST_F(PanelTest, WithoutTesseractTheScanFailsAndTheTextPageIsRight) {
  // A helper started where no OCR program can be found.
  TearDown();
  // The fixture is drawn with the tools on the path, before they are taken away.
  const QString mixed = servicetest::mixed_pdf(file("mixed.pdf"));
  // Saved after the fixture is drawn and before PATH is replaced. The variable belongs to the
  // whole test process, so later tests would suffer if it were not put back.
  const QByteArray path_env = qgetenv("PATH");
  QTemporaryDir empty_bin;
  qputenv("PATH", empty_bin.path().toUtf8());
  make_panel();
  panel->load_file(mixed);
  // The result is kept and not asserted on the spot: a fatal assertion here would leave the test
  // before PATH is restored.
  const bool failed = wait_for([&] { return panel->ocr_hint_text().startsWith(QStringLiteral("OCR failed: ")); }, 60'000);
  qputenv("PATH", path_env);
  EXPECT_TRUE(failed) << panel->ocr_hint_text().toStdString();
  // The failed scan must not take the text page with it, whose detection needs no OCR program.
  ASSERT_TRUE(wait_for([&] { return has_boxes(0); }));
  EXPECT_TRUE(box_of_type(*label(0), QStringLiteral("email")));
  EXPECT_TRUE(panel->ocr_pending_pages().isEmpty());
}

// --- the window's settings store ------------------------------------------------------------

// The "detect_text" requests of page 1 of `path` that the scripted helper read, in order: the
// preview's (urgent) and the background scan's, since whichever of the two asks first fills
// the provider's cache and the other is answered from it.
std::vector<Json> page_requests(const servicetest::HelperChoice& helper, const QString& path) {
  std::vector<Json> out;
  for (const QByteArray& line : helper.logged_requests()) {
    // The last argument turns exceptions off, so a line that is not valid JSON gives a discarded
    // value, which is_object() below rejects.
    Json request = Json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    // Missing fields fall back to values that cannot match; a request without a page reads as -1
    // and is not taken for page 0.
    if (request.is_object() && request.value("cmd", "") == "detect_text" && request.value("path", "") == path.toStdString() &&
        request.value("page", -1) == 0) {
      out.push_back(std::move(request));
    }
  }
  return out;
}

using StoreObserversTest = testsupport_gui::MainWindowFixture;

// A detection setting applied through the window's store reaches the window, the preview,
// which asks for the page on show again (unless the background scan asked first), and the
// request the helper gets, which carries the detection settings in their order.
TEST_F(StoreObserversTest, ADetectionSettingAppliedThroughTheStoreReachesTheWindowThePreviewAndTheHelper) {
  const servicetest::HelperChoice helper(QStringList{});
  QTemporaryDir dir;
  const QString pdf = servicetest::text_pdf(dir.filePath(QStringLiteral("t.pdf")), 1);
  gui::MainWindow& w = open_shown();
  w.add_files({pdf});
  ASSERT_TRUE(wait_for([&] { return !page_requests(helper, pdf).empty(); }));
  // 20 is the value before the change, so the 42 awaited below can only come from a request made
  // after the apply.
  EXPECT_EQ(page_requests(helper, pdf).back().at("dob_min_age"), 20);

  settings::Settings changed = w.settings();
  changed.dob_min_age = 42;
  w.settings_store()->apply(changed);
  // The window, its redaction configuration and the file on disk are checked without a wait: all
  // three must be up to date when apply returns. Only the helper's request comes later.
  EXPECT_EQ(*w.settings().dob_min_age, 42);
  EXPECT_EQ(w.redaction_config().dob_min_age, 42);
  QFile file(settings::SETTINGS_PATH());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(Json::parse(file.readAll().toStdString()).at("dob_min_age"), 42);

  ASSERT_TRUE(wait_for([&] { return page_requests(helper, pdf).back().at("dob_min_age") == 42; }));
  // The log still holds the earlier request with 20, so the last one is taken.
  const Json request = page_requests(helper, pdf).back();
  QStringList fields;
  for (const auto& item : request.items()) {
    // Left out because the preview's request carries it and the background scan's does not, and
    // either may have asked first. The order of the others can be compared because ordered_json
    // keeps keys as they were read, where the plain json type would sort them.
    if (item.key() != "urgent") fields << QString::fromStdString(item.key());
  }
  EXPECT_EQ(fields, (QStringList{"id", "cmd", "path", "page", "enabled_types", "dob_min_age", "redact_color",
                                 "regex_detection", "spatial_detection", "form_field_detection", "blocklist",
                                 "manual_texts"}));
  // The window is a member of the fixture and would outlive the helper and the directory, which
  // are local to this test. Closing it here ends its use of both before they are destroyed.
  window_.reset();
}

}  // namespace
