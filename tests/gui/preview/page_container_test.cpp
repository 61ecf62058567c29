// The page container on real files: layout, the page widgets of the pages in view, the
// render thread and its cache, the pages' words, rotation, bad input and tear-down.

#include "gui/preview/page_container.h"
#include "support/processes.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "gui/style/constants.h"
#include "gui/style/theme.h"
#include "pdf_backend/backend.h"
#include "redactor/tracing.h"
#include "textutil/text.h"
#include "support/corpus.h"
#include "support/drawings.h"
#include "support/pdf_builder.h"
#include "gui/support/theme_mode.h"

namespace {

using gui::PageCallbacks;
using gui::PageContainer;
using gui::PreviewLabel;
using pdf_backend::Document;
using Word = pdf_backend::Word;

// Warnings logged while it lives.
class WarningLog {
 public:
  // While this object lives its handler replaces the previous one. Warnings are stored here and
  // messages of other types are dropped, not passed on to the earlier handler.
  WarningLog() {
    // A message handler is a plain function pointer, so the lambda can capture nothing and reaches
    // the object through this static. It must be set before the handler is installed, as another
    // thread may log at once.
    instance_ = this;
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
      if (type != QtWarningMsg) return;
      // The render thread can log while the test thread reads the list in contains(), so both take
      // the mutex.
      std::lock_guard lock(instance_->mutex_);
      instance_->lines_.append(message);
    });
  }
  ~WarningLog() {
    // The old handler goes back first. With the pointer cleared first, a message arriving in
    // between would be handled through a null instance_.
    qInstallMessageHandler(previous_);
    instance_ = nullptr;
  }
  bool contains(const QString& part) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.cbegin(), lines_.cend(), [&](const QString& l) { return l.contains(part); });
  }

 private:
  // One slot for the whole process, so two logs must not live at the same time: the end of either
  // would clear the pointer for both.
  inline static WarningLog* instance_ = nullptr;
  QtMessageHandler previous_ = nullptr;
  mutable std::mutex mutex_;
  QStringList lines_;
};

// A container in a real scroll area of 800 x 600, updated from its scroll bar as the
// preview does, recording every page_needs_setup.
struct Canvas {
  // Declared before area so that it is destroyed after it: the container, which area owns, is
  // given a pointer into this optional.
  std::optional<Document> doc;
  QScrollArea area;
  // Owned by area, which takes the widget over in setWidget(); nothing here may delete it.
  PageContainer* container;
  // Page numbers in order of arrival, repeats included. Tests clear it before a step whose
  // announcements they want to see alone.
  QList<int> announced;

  explicit Canvas(PageCallbacks callbacks = {}) : container(new PageContainer(std::move(callbacks))) {
    area.resize(800, 600);
    area.setWidget(container);
    QObject::connect(container, &PageContainer::page_needs_setup, [this](int page) { announced.append(page); });
    // Scrolling drives the container through this connection. It runs directly inside setValue(),
    // so a test sees the new visible pages as soon as scroll_to() returns.
    QObject::connect(area.verticalScrollBar(), &QScrollBar::valueChanged, [this] { update(); });
    area.show();
  }

  // Without `thread` the container gets an empty path and renders on the calling thread, so a load
  // is complete when this returns. With it, the render thread opens the path for itself and the
  // results arrive later through the event loop.
  void load(const QString& path, double zoom, bool thread = true) {
    // An open document is kept, even when `path` differs or the file has changed since.
    // UnreadableFileLeavesGreyPagesAndAWarning relies on this to keep a handle that was opened
    // while the file was still good.
    if (!doc) doc.emplace(Document::open(path));
    container->load_document(&*doc, zoom, thread ? path : QString());
    update();
  }
  void update() {
    // The rectangle's top is the raw scroll bar value. For a stack taller than a widget may be,
    // that value is not the position in the stack; content_y() converts between the two.
    container->update_visible_pages(
        QRect(0, area.verticalScrollBar()->value(), area.viewport()->width(), area.viewport()->height()));
  }
  // The scroll bar clamps y to its range and signals only a real change. Scrolling to the current
  // value therefore triggers no update.
  void scroll_to(int y) { area.verticalScrollBar()->setValue(y); }
  // Returns at once if the page is already in the list, so clear `announced` first when waiting
  // for a page to be announced again.
  bool wait_announced(int page, int timeout_ms = 20000) {
    return testsupport::wait_until([&] { return announced.contains(page); }, std::chrono::milliseconds(timeout_ms));
  }
  // Null for a page that has no widget at the moment, which is the case for pages away from the
  // view.
  PreviewLabel* label(int page) const { return container->label_for_page(page); }
};

QString corpus_004() { return testsupport::corpus_path("004-pdflatex-4-pages/pdflatex-4-pages.pdf"); }

QImage page_image(PreviewLabel& label) {
  return label.grab().toImage();  // at the screen's density
}

// The words of each line, in order, of the lines with at least `min_words` words.
std::vector<QList<Word>> lines_of(const QList<Word>& words, int min_words) {
  // The map's key sorts the lines by block and then by line number, while the words of a line keep
  // the order they came in.
  std::map<std::pair<int, int>, QList<Word>> lines;
  for (const Word& w : words) lines[{w.block_no, w.line_no}].append(w);
  std::vector<QList<Word>> out;
  for (const auto& [key, line] : lines) {
    if (line.size() >= min_words) out.push_back(line);
  }
  return out;
}

// Word boxes are in points and mouse positions in widget pixels. A word from x 50 to 80 at zoom
// 1.25 gives 65 * 1.25 = 81.25, cut to 81.
QPoint centre_px(const Word& w, double zoom) {
  return QPoint(int((w.x0 + w.x1) / 2 * zoom), int((w.y0 + w.y1) / 2 * zoom));
}

// --- layout --------------------------------------------------------------------------------------

TEST(PageContainerLayout, OffsetsSizesAndPageLookup) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  for (int i = 0; i < 3; ++i) b.add_page();
  const QString path = b.save(dir.filePath("three.pdf"));
  Canvas canvas;
  // No thread is needed, as the layout follows from the page sizes alone.
  canvas.load(path, 1.0, false);
  PageContainer& c = *canvas.container;
  EXPECT_EQ(c.page_count(), 3);
  // Pages are 792 high with a gap of 8, so each starts 800 below the one before. No gap follows
  // the last page: 1600 + 792 = 2392 in all.
  EXPECT_EQ((QList<qint64>{c.page_y_offset(0), c.page_y_offset(1), c.page_y_offset(2)}), (QList<qint64>{0, 800, 1600}));
  EXPECT_EQ(c.size(), QSize(612, 2392));
  // The gap below a page belongs to that page, so 792 to 799 still give page 0. Positions above
  // the stack give the first page and those past its end the last.
  const std::pair<int, int> cases[] = {{-10, 0}, {0, 0}, {791, 0}, {799, 0}, {800, 1}, {1599, 1}, {1600, 2}, {5000, 2}};
  for (const auto& [y, page] : cases) EXPECT_EQ(c.page_at_y(y), page) << y;
  // Page numbers out of range are answered with 0 or null instead of being an error.
  EXPECT_EQ(c.page_height(3), 0);
  EXPECT_EQ(c.label_for_page(5), nullptr);

  c.clear();
  EXPECT_EQ(c.page_count(), 0);
  EXPECT_EQ(c.size(), QSize(0, 0));
  // With no pages the answer is still 0, so a caller has to look at page_count() before using it
  // as a page.
  EXPECT_EQ(c.page_at_y(100), 0);
  EXPECT_DOUBLE_EQ(c.zoom(), 1.0);
}

TEST(PageContainerLayout, RotatedAndNarrowPages) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  b.add_page({.rotate = 90});
  b.add_page({.rotate = 180});
  b.add_page({.width = 408});
  b.add_page({.width = 396.8});
  const QString path = b.save(dir.filePath("rotated.pdf"));
  Canvas canvas;
  canvas.load(path, 1.5, false);
  PageContainer& c = *canvas.container;
  // A quarter turn swaps the sides: 792 * 1.5 = 1188 wide and 612 * 1.5 = 918 high. The half turn
  // on the next page keeps them.
  EXPECT_EQ(QSize(c.page_width(0), c.page_height(0)), QSize(1188, 918));
  EXPECT_EQ(QSize(c.page_width(1), c.page_height(1)), QSize(918, 1188));
  EXPECT_TRUE(c.display_transform(0).has_value());
  EXPECT_TRUE(c.display_transform(1).has_value());
  // An upright page has no transform, so callers must test the value before they dereference it.
  EXPECT_FALSE(c.display_transform(2).has_value());
  EXPECT_EQ(c.max_page_width(), 1188);
  // Widgets exist just for pages in view and their neighbours. Page 3 starts below the viewport
  // here, yet gets its widget as the page after page 2.
  canvas.scroll_to(c.page_y_offset(2));
  ASSERT_TRUE(canvas.label(2) && canvas.label(3));
  // Narrow pages are centred in the widest one: (1188 - 612) / 2 = 288. For page 3, 396.8 * 1.5 =
  // 595.2 is cut to 595, and half of the remaining 593 is cut to 296.
  EXPECT_EQ(canvas.label(2)->geometry(), QRect(288, c.page_y_offset(2), 612, 1188));
  EXPECT_EQ(canvas.label(3)->geometry(), QRect(296, c.page_y_offset(3), 595, 1188));
}

// --- pages in view -----------------------------------------------------------------------------------

TEST(PageContainerView, FourPagesAtZoom125InAScrollArea) {
  Canvas canvas;
  canvas.load(corpus_004(), 1.25);
  PageContainer& c = *canvas.container;
  // The visible pages are known as soon as load() returns; their renders come later.
  EXPECT_EQ(c.visible_pages(), (QList<int>{0, 1}));
  for (int p = 0; p < 4; ++p) {
    // Sizes are scaled from the page's exact size and then cut. Scaling the whole-number height of
    // 841 used at zoom 1 would give 1051, not 1052.
    EXPECT_EQ(QSize(c.page_width(p), c.page_height(p)), QSize(744, 1052)) << p;
    EXPECT_EQ(c.page_y_offset(p), p * 1060) << p;
  }
  ASSERT_TRUE(canvas.wait_announced(0) && canvas.wait_announced(1));
  canvas.announced.clear();

  canvas.scroll_to(canvas.area.verticalScrollBar()->maximum());
  EXPECT_EQ(c.visible_pages(), (QList<int>{2, 3}));
  ASSERT_TRUE(canvas.wait_announced(2) && canvas.wait_announced(3));
  // Gives a stray extra announcement time to arrive, so that the exact comparison below would
  // catch it. Sorting first leaves the order of arrival out of the check.
  QTest::qWait(100);
  std::sort(canvas.announced.begin(), canvas.announced.end());
  EXPECT_EQ(canvas.announced, (QList<int>{2, 3}));
  EXPECT_EQ(canvas.label(3)->geometry(), QRect(0, 3180, 744, 1052));
  EXPECT_FALSE(canvas.label(3)->words().isEmpty());
  EXPECT_EQ(c.is_image_only(3), false);

  // Back to the top: shown from the cache at once, and announced again.
  canvas.announced.clear();
  canvas.scroll_to(0);
  // No wait before this check: pages held in the cache are announced inside the scroll itself.
  EXPECT_EQ(canvas.announced, (QList<int>{0, 1}));
  EXPECT_EQ(c.cached_page_count(), 4);

  // A zoom change drops the widgets, the cache and the marks, and keeps the verdicts.
  c.set_zoom(1.0);
  // After set_zoom() no page is shown until update_visible_pages() is called again. The scroll bar
  // already stands at 0, so no signal does that here and the test calls update() itself.
  EXPECT_TRUE(c.visible_pages().isEmpty());
  EXPECT_EQ(c.cached_page_count(), 0);
  EXPECT_EQ(c.is_image_only(3), false);
  canvas.announced.clear();
  canvas.update();
  ASSERT_TRUE(canvas.wait_announced(0) && canvas.wait_announced(1));
  EXPECT_EQ(canvas.label(0)->size(), QSize(595, 841));

  // Pages already rendered keep their words, so forgetting the detection marks and asking again
  // announces them at once, in page order and without a new render.
  c.invalidate_detection();
  canvas.announced.clear();
  c.request_detection_for_visible();
  EXPECT_EQ(canvas.announced, c.visible_pages());
}

// Pages asked for again while their render is still awaited have no words and no verdict to
// offer: each is announced once, when its render arrives.
TEST(PageContainerView, APageWaitingForItsRenderIsAnnouncedWhenItArrives) {
  Canvas canvas;
  canvas.load(corpus_004(), 1.25);  // pages 0 and 1 submitted; nothing has arrived yet
  canvas.container->invalidate_detection();
  // Results are delivered when this thread's event loop runs, and it has not run since the load.
  // The pages are therefore still without words here, however fast the render thread is.
  canvas.container->request_detection_for_visible();
  EXPECT_TRUE(canvas.announced.isEmpty());
  ASSERT_TRUE(canvas.wait_announced(0) && canvas.wait_announced(1));
  QTest::qWait(100);
  std::sort(canvas.announced.begin(), canvas.announced.end());
  // The exact list matters: a page announced both for the request and for its render would appear
  // twice.
  EXPECT_EQ(canvas.announced, (QList<int>{0, 1}));
  EXPECT_EQ(canvas.container->is_image_only(0), false);
}

TEST(PageContainerView, ScrollingAndRenderingAreTraced) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  for (int i = 0; i < 10; ++i) b.add_page();
  const QString path = b.save(dir.filePath("ten.pdf"));
  // The tracer is shared by the whole process, so events left by earlier tests must go before
  // counting, and this test's own are dropped at the end.
  redactor::tracer().reset();
  redactor::tracer().enable();
  Canvas canvas;
  // Rendering on this thread finishes inside the call, so nothing is still being recorded when the
  // tracer is switched off.
  canvas.load(path, 1.0, false);
  canvas.scroll_to(canvas.container->page_y_offset(5));
  canvas.scroll_to(0);
  redactor::tracer().disable();
  QStringList seen;
  for (const redactor::TraceEvent& e : redactor::tracer().events()) {
    // Instant events and the beginnings of spans are kept. Counting the ends as well would count
    // each span twice.
    if (e.ph == "i" || e.ph == "B") seen.append(e.cat + ":" + e.name);
    if (e.name == "update_visible" && e.ph == "B" && e.args.value(0).second == redactor::TraceValue(QString("[0, 1]"))) {
      EXPECT_EQ(e.args.value(1).second, redactor::TraceValue(QString("[0, 1]")));
    }
  }
  // Pages 0 and 1, then 4 to 6, rendered on the window's thread (no path given); 0 and 1 again
  // from the cache.
  EXPECT_EQ(seen.count("gui.scroll:update_visible"), 3);
  // A page drawn afresh gives one render_page holding one get_pixmap and one text_extract, so the
  // three counts agree: 2 pages for the load plus 3 around page 5. The return to the top adds no
  // render.
  EXPECT_EQ(seen.count("gui.render:render_page"), 5);
  EXPECT_EQ(seen.count("gui.render:get_pixmap"), 5);
  EXPECT_EQ(seen.count("gui.render:text_extract"), 5);
  EXPECT_EQ(seen.count("gui.render:render_page.cache_hit"), 2);
  redactor::tracer().reset();
}

TEST(PageContainerView, MouseOnARenderedPageSelectsWordsAndDrawsRectangles) {
  // Both lists are declared before the canvas because the callbacks write to them by reference for
  // as long as the container lives.
  std::vector<std::pair<int, QString>> selections;
  std::vector<std::vector<double>> drawn;
  PageCallbacks cb;
  cb.on_selection = [&](int page, const QString& text) { selections.emplace_back(page, text); };
  cb.on_rect_drawn = [&](int page, double x0, double y0, double x1, double y1) {
    drawn.push_back({double(page), x0, y0, x1, y1});
  };
  Canvas canvas(cb);
  canvas.load(corpus_004(), 1.25);
  ASSERT_TRUE(canvas.wait_announced(0));
  PreviewLabel* label = canvas.label(0);
  // A line of at least four words makes the drag from its first to its last word span several
  // words.
  const auto lines = lines_of(label->words(), 4);
  ASSERT_FALSE(lines.empty());
  const QList<Word>& line = lines.front();
  QStringList texts;
  for (const Word& w : line) texts.append(w.text);
  for (const auto& [from, to] : {std::pair(line.front(), line.back()), std::pair(line.back(), line.front())}) {
    QTest::mousePress(label, Qt::LeftButton, {}, centre_px(from, 1.25));
    QTest::mouseMove(label, centre_px(to, 1.25));
    QTest::mouseRelease(label, Qt::LeftButton, {}, centre_px(to, 1.25));
  }
  using Sel = std::pair<int, QString>;
  // Dragging from the last word back to the first reports the same text in reading order.
  EXPECT_EQ(selections, (std::vector<Sel>{{0, texts.join(' ')}, {0, texts.join(' ')}}));

  // The mode has to reach widgets that already exist, not just those made later; page 0's widget
  // was created before this call.
  canvas.container->set_rect_mode(true);
  EXPECT_TRUE(label->rect_mode());
  QTest::mousePress(label, Qt::LeftButton, {}, QPoint(110, 70));
  QTest::mouseMove(label, QPoint(10, 10));
  QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_EQ(drawn.size(), 1u);
  // The drag ran up and to the left, but the corners come out ordered and in points: from (10, 10)
  // and (110, 70) pixels to (8, 8) and (88, 56).
  EXPECT_EQ(drawn[0], (std::vector<double>{0, 10 / 1.25, 10 / 1.25, 110 / 1.25, 70 / 1.25}));
}

TEST(PageContainerView, FilledTextFieldsBecomeWords) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  const int text_page = b.add_page();
  b.add_text(text_page, 72, 700, "Hello world");
  b.add_field(text_page, {.name = "a", .value = "A", .rect = QRectF(72, 600, 100, 20)});
  // A button field has a value too, but it is no text and must not become a word.
  b.add_field(text_page, {.name = "check", .type = "/Btn", .value = "/Yes", .rect = QRectF(72, 560, 12, 12)});
  b.add_field(text_page, {.name = "blank", .value = "   ", .rect = QRectF(72, 520, 100, 20)});
  b.add_field(text_page, {.name = "b", .value = " B ", .rect = QRectF(72, 480, 100, 20)});
  const int scan = b.add_page();
  // The image covers the whole page and there is no text, which is what makes the page image-only.
  // Twelve bytes are 2 x 2 pixels of three colour bytes.
  b.add_image(scan, QRectF(0, 0, 612, 792), 2, 2, QByteArray(12, char(200)));
  b.add_field(scan, {.name = "who", .value = "Jane Doe", .rect = QRectF(100, 600, 200, 20)});
  const QString path = b.save(dir.filePath("form.pdf"));

  std::vector<std::pair<int, QString>> selections;
  Canvas canvas({.on_selection = [&](int page, const QString& t) { selections.emplace_back(page, t); }});
  // Tall enough for both pages at once: 2 * 792 + 8 = 1592 pixels.
  canvas.area.resize(800, 3000);
  canvas.load(path, 1.0);
  ASSERT_TRUE(canvas.wait_announced(0) && canvas.wait_announced(1));

  QStringList texts;
  QList<int> numbers;
  for (const Word& w : canvas.label(0)->words()) {
    texts.append(w.text);
    numbers.append(w.word_no);
  }
  EXPECT_EQ(texts, (QStringList{"Hello", "world", "A", "B"}));
  // A field's number is the count of the page's own words plus the field's position on the page.
  // Skipped fields use up a number: \"check\" would be 3 and \"blank\" 4, so \"b\" is 2 + 3 = 5.
  EXPECT_EQ(numbers, (QList<int>{0, 1, 2, 5}));
  EXPECT_EQ(canvas.container->is_image_only(0), false);

  // The word made from the field does not count as page text: the verdict stays image-only
  // although the label has a word.
  EXPECT_EQ(canvas.container->is_image_only(1), true);
  const QList<Word> scan_words = canvas.label(1)->words();
  ASSERT_EQ(scan_words.size(), 1);
  EXPECT_EQ(scan_words[0], (Word{100, 172, 300, 192, "Jane Doe", 9999, 9999, 0}));
  QTest::mouseClick(canvas.label(1), Qt::LeftButton, {}, QPoint(200, 182));
  EXPECT_EQ(selections, (std::vector<std::pair<int, QString>>{{1, "Jane Doe"}}));
}

// Needs the backend to hand out widget rectangles of a rotated page in its displayed frame.
TEST(PageContainerView, FilledFieldOfARotatedPageIsAWordWhereItIsShown) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  const int page = b.add_page({.rotate = 90});
  b.add_field(page, {.name = "who", .value = "Jane Doe", .rect = QRectF(100, 600, 200, 20)});
  const QString path = b.save(dir.filePath("rotated-form.pdf"));
  std::vector<std::pair<int, QString>> selections;
  Canvas canvas({.on_selection = [&](int p, const QString& t) { selections.emplace_back(p, t); }});
  canvas.load(path, 1.0);
  ASSERT_TRUE(canvas.wait_announced(0));
  // Unrotated top-down (100, 172)-(300, 192); turned a quarter clockwise on a page 792 high.
  const pdf_backend::Rect shown = pdf_backend::Rect(100, 172, 300, 192) * *canvas.container->display_transform(0);
  const QList<Word> words = canvas.label(0)->words();
  ASSERT_EQ(words.size(), 1);
  // The word has to be in the displayed frame already, since hit testing and painting work with
  // displayed positions.
  EXPECT_EQ(pdf_backend::Rect(words[0].x0, words[0].y0, words[0].x1, words[0].y1), shown);
  // A quarter turn clockwise takes (x, y) to (792 - y, x), so the field is shown from (600, 100)
  // to (620, 300) and the click lands at (610, 200).
  QTest::mouseClick(canvas.label(0), Qt::LeftButton, {},
                    QPoint(int((shown.x0() + shown.x1()) / 2), int((shown.y0() + shown.y1()) / 2)));
  EXPECT_EQ(selections, (std::vector<std::pair<int, QString>>{{0, "Jane Doe"}}));
}

TEST(PageContainerView, RotatedPagesShowTheirDisplayedShapeWithWordsOnTheGlyphs) {
  const QString path = testsupport::corpus_path("015-arabic/habibi-rotated.pdf");
  Canvas canvas;
  // The four pages need 2896 pixels with their gaps, so they are all in view and the scrolling in
  // the loop does not have to move anything.
  canvas.area.resize(1000, 4000);
  canvas.load(path, 1.0);
  // Word boxes are in points, equal to widget pixels at zoom 1, while the grabbed image has the
  // screen's density. Boxes are multiplied by this before pixels are read.
  const double dpr = PageContainer::device_pixel_ratio();
  const int rotations[] = {90, 180, 270, 0};
  for (int p = 0; p < 4; ++p) {
    canvas.scroll_to(canvas.container->page_y_offset(p));
    ASSERT_TRUE(canvas.wait_announced(p)) << p;
    PreviewLabel* label = canvas.label(p);
    const bool turned = rotations[p] == 90 || rotations[p] == 270;
    EXPECT_EQ(label->size(), turned ? QSize(841, 595) : QSize(595, 841)) << p;
    ASSERT_FALSE(label->words().isEmpty()) << p;
    const QImage image = page_image(*label);
    for (const Word& w : label->words()) {
      // A very thin word could shrink to an empty box, so a box is at least one pixel in both
      // directions.
      const QRect box(int(w.x0 * dpr), int(w.y0 * dpr), std::max(1, int((w.x1 - w.x0) * dpr)),
                      std::max(1, int((w.y1 - w.y0) * dpr)));
      bool dark = false;
      // One dark pixel inside the box is enough to show that the word lies on ink. The search
      // stops at the first one found.
      for (int y = box.top(); y <= box.bottom() && !dark; ++y) {
        for (int x = box.left(); x <= box.right() && !dark; ++x) dark = qGray(image.pixel(x, y)) < 128;
      }
      EXPECT_TRUE(dark) << "page " << p << " word " << w.text.toStdString() << " at " << w.x0 << "," << w.y0;
    }
  }
}

// --- documents taller than a widget may be ---------------------------------------------------------------

// Where `label` starts in the scroll area's viewport.
int top_in_view(const Canvas& canvas, const PreviewLabel* label) {
  // Measured in the viewport and not in the container, so the result holds whatever offset the
  // container gives its labels. It is negative when the label starts above the view.
  return label->mapTo(canvas.area.viewport(), QPoint(0, 0)).y();
}

TEST(PageContainerLong, EveryPageOfSixThousandIsReachableAtFourHundredPercent) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  for (int i = 0; i < 6000; ++i) b.add_text(b.add_page(), 72, 700, QStringLiteral("Page %1").arg(i + 1));
  const QString path = b.save(dir.filePath("long.pdf"));
  Canvas canvas;
  canvas.load(path, 4.0);
  PageContainer& c = *canvas.container;
  ASSERT_EQ(c.page_count(), 6000);
  // A page is 792 * 4 = 3168 high, so the stack is 6000 * 3176 - 8 = 19,055,992 pixels. Qt allows
  // a widget 16,777,215, which is why the stack's height and the widget's height differ here.
  EXPECT_EQ(c.total_height(), 6000LL * (3168 + 8) - 8);
  EXPECT_EQ(c.height(), PageContainer::MAX_HEIGHT);
  QScrollBar* bar = canvas.area.verticalScrollBar();
  const int view = canvas.area.viewport()->height();

  // The thumb at the bottom shows the bottom of the last page.
  canvas.scroll_to(bar->maximum());
  ASSERT_NE(canvas.label(5999), nullptr);
  EXPECT_EQ(top_in_view(canvas, canvas.label(5999)) + c.page_height(5999), view);
  EXPECT_EQ(c.visible_pages(), (QList<int>{5998, 5999}));
  // The longer limit leaves time for a document of 6000 pages to be opened on the render thread.
  ASSERT_TRUE(canvas.wait_announced(5999, 60000));
  EXPECT_EQ(canvas.label(5999)->words().value(1).text, "6000");

  // Any page, past where a widget ends too, comes to the top of the view, and the pages
  // around it sit a gap apart.
  for (int page : {5282, 5283, 4000, 5998, 0}) {
    // Page offsets are positions in the stack and must be converted before they are given to the
    // scroll bar. Pages 5282 and 5283 start at 16,775,632 and 16,778,808, on either side of the
    // widget limit.
    canvas.scroll_to(c.scroll_value_for(c.page_y_offset(page)));
    ASSERT_NE(canvas.label(page), nullptr) << page;
    // There are fewer scroll values than stack positions, so a page's top can miss the top of the
    // view by a pixel.
    EXPECT_NEAR(top_in_view(canvas, canvas.label(page)), 0, 1) << page;
    // This check has no tolerance. A position one pixel above the page would lie in the gap, which
    // counts as part of the page before.
    EXPECT_EQ(c.page_at_y(c.content_y(bar->value())), page);
    if (PreviewLabel* next = canvas.label(page + 1)) {
      EXPECT_EQ(next->y() - canvas.label(page)->y(), 3168 + gui::PAGE_GAP) << page;
    }
  }
  // The same document at 100 % fits a widget: the scroll value is the stack's own.
  c.set_zoom(1.0);
  // At 100 % the stack is 6000 * 800 - 8 = 4,799,992 pixels, well below the limit, so no
  // conversion is needed.
  EXPECT_EQ(c.height(), c.total_height());
  EXPECT_EQ(c.content_y(12345), 12345);
  EXPECT_EQ(c.scroll_value_for(12345), 12345);
}

TEST(PageContainerLong, APageSideBeyondTheWidgetLimitStopsThere) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  b.add_page({.width = 1e9, .height = 500});
  b.add_page();
  const QString path = b.save(dir.filePath("wide.pdf"));
  Canvas canvas;
  canvas.load(path, 4.0);
  PageContainer& c = *canvas.container;
  // Four times 1e9 points is more than a widget may be and even more than an int holds, so the
  // width has to be limited before it becomes one.
  EXPECT_EQ(c.page_width(0), PageContainer::MAX_HEIGHT);
  EXPECT_EQ(c.max_page_width(), PageContainer::MAX_HEIGHT);
  // The sides are limited separately: the height stays 500 * 4 = 2000 and the next page follows
  // one gap below it.
  EXPECT_EQ(c.page_height(0), 2000);
  EXPECT_EQ(c.page_y_offset(1), 2000 + gui::PAGE_GAP);
}

// --- the render cache ----------------------------------------------------------------------------------

TEST(PageContainerCache, BoundedInEntriesLeastRecentlyUsedOut) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  // The number of pages has to stay above PIXMAP_CACHE_MAX, or page 0 would never be pushed out.
  // The text is the page's number, which identifies it later.
  for (int i = 0; i < 34; ++i) b.add_text(b.add_page({.width = 100, .height = 100}), 10, 50, QString::number(i));
  const QString path = b.save(dir.filePath("many.pdf"));
  Canvas canvas;
  canvas.area.resize(300, 100);
  canvas.load(path, 1.0);
  for (int p = 0; p < 34; ++p) {
    canvas.scroll_to(canvas.container->page_y_offset(p));
    ASSERT_TRUE(canvas.wait_announced(p)) << p;
    EXPECT_LE(canvas.container->cached_page_count(), gui::PIXMAP_CACHE_MAX);
  }
  EXPECT_EQ(canvas.container->cached_page_count(), gui::PIXMAP_CACHE_MAX);
  // Page 0 was used least recently: it is rendered again, and comes back with its words.
  canvas.announced.clear();
  canvas.scroll_to(0);
  // A cached page would have been announced during the scroll. An empty list here shows that page
  // 0 had left the cache.
  EXPECT_TRUE(canvas.announced.isEmpty());
  ASSERT_TRUE(canvas.wait_announced(0));
  EXPECT_EQ(canvas.label(0)->words().value(0).text, "0");
}

TEST(PageContainerCache, BoundedInBytesKeepingTheNewestPage) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  // At zoom 2 and density 1 a page is 4000 x 4000 pixels, or 64 million bytes at four bytes a
  // pixel if nothing caps it. This way the byte limit is reached with few entries.
  for (int i = 0; i < 5; ++i) b.add_page({.width = 2000, .height = 2000});
  const QString path = b.save(dir.filePath("large.pdf"));
  Canvas canvas;
  canvas.load(path, 2.0);
  for (int p = 0; p < 5; ++p) {
    canvas.scroll_to(canvas.container->page_y_offset(p));
    ASSERT_TRUE(canvas.wait_announced(p)) << p;
    EXPECT_LE(canvas.container->cached_pixmap_bytes(), gui::PIXMAP_CACHE_MAX_BYTES);
  }
  // Some page must have gone out to stay within the bytes, while the limit may not empty the cache
  // altogether.
  EXPECT_LT(canvas.container->cached_page_count(), 5);
  EXPECT_GE(canvas.container->cached_page_count(), 1);
}

// --- loads, failures and tear-down ------------------------------------------------------------------------

TEST(PageContainerLoad, AResultOfAnEarlierLoadIsDropped) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  b.add_text(b.add_page({.width = 300, .height = 200}), 20, 100, "Second");
  const QString second = b.save(dir.filePath("second.pdf"));
  Canvas canvas;
  canvas.load(corpus_004(), 1.0);
  // Let the first load's thread finish pages 0 and 1 while their results wait in the queue.
  QThread::msleep(1500);
  Document other = Document::open(second);
  // Loaded straight into the container, without update(), so no page of the new document is
  // requested yet and anything that arrives now belongs to the old one.
  canvas.container->load_document(&other, 1.0);
  // Runs the event loop, which delivers the waiting results of the first load.
  QTest::qWait(50);
  // Old and new results carry the same page numbers, so accepting a late one would show a page of
  // the wrong document.
  EXPECT_EQ(canvas.container->cached_page_count(), 0);
  EXPECT_TRUE(canvas.announced.isEmpty());
  canvas.update();
  ASSERT_TRUE(canvas.wait_announced(0));
  EXPECT_EQ(canvas.label(0)->words().value(0).text, "Second");
  // `other` is declared after the canvas and is destroyed before it, so the container has to let
  // go of the document first.
  canvas.container->clear();
}

// A page that takes long to draw (a technical drawing at 400 %) is given up as soon as its
// file goes, a zoom change drops it or its page scrolls away: the drawing stops between two
// operators, nothing of it is shown, and the thread is free for the next page or ends.
TEST(PageContainerLoad, APageBeingDrawnIsAbandonedWhenNobodyWantsItAnyMore) {
  QTemporaryDir dir;
  const QString drawing = testsupport::write_drawing_pdf(dir.filePath("drawing.pdf"), 3, 20'000);
  redactor::Tracer& tracer = redactor::tracer();
  // Looks for the start of page rendering in the trace. The list is read while the render thread
  // is still adding to it.
  const auto drawing_began = [&tracer](int page) {
    for (const redactor::TraceEvent& e : tracer.events()) {
      if (e.name == "get_pixmap" && e.ph == "B" && e.args.value(0).second == redactor::TraceValue(qint64(page))) {
        return true;
      }
    }
    return false;
  };
  // Counts how often a drawn page was turned into an image, the step that follows drawing. An
  // abandoned page must not reach it.
  const auto converted = [&tracer](int page) {
    int n = 0;
    for (const redactor::TraceEvent& e : tracer.events()) {
      n += e.name == "qimage_convert" && e.ph == "B" && e.args.value(0).second == redactor::TraceValue(qint64(page));
    }
    return n;
  };
  for (const char* leave : {"clear", "zoom", "scroll"}) {
    SCOPED_TRACE(leave);
    tracer.reset();
    tracer.enable();
    Canvas canvas;
    canvas.load(drawing, 4.0);
    // The page has to be in the middle of being drawn. Leaving earlier would just remove it from
    // the queue and test nothing about stopping a drawing.
    ASSERT_TRUE(testsupport::wait_until([&] { return drawing_began(0); }, std::chrono::milliseconds(20000)));
    if (QLatin1String(leave) == QLatin1String("clear")) {
      canvas.container->clear();
      // The thread ends by itself soon after clear(); the count is polled because clear() need not
      // wait for it.
      EXPECT_TRUE(testsupport::wait_until([] { return gui::RenderThread::running_count() == 0; }, std::chrono::milliseconds(20000)));
    } else if (QLatin1String(leave) == QLatin1String("zoom")) {
      canvas.container->set_zoom(0.25);
      // The zoom change dropped the widgets, so page 0 has to be asked for again at the new size:
      // 612 * 0.25 = 153 by 792 * 0.25 = 198.
      canvas.update();
      ASSERT_TRUE(canvas.wait_announced(0, 60000));  // the new zoom's page, not the old one
      EXPECT_EQ(canvas.label(0)->size(), QSize(153, 198));
    } else {
      canvas.scroll_to(canvas.area.verticalScrollBar()->maximum());  // page 0 leaves the view
      // Page 1 arriving shows that the thread has moved on, and page 0 must not have been
      // announced by then.
      ASSERT_TRUE(canvas.wait_announced(1, 60000));
      EXPECT_FALSE(canvas.announced.contains(0));
    }
    tracer.disable();
    // Page 0 at 400 % was never made into an image (at the new zoom it was).
    EXPECT_EQ(converted(0), QLatin1String(leave) == QLatin1String("zoom") ? 1 : 0);
    canvas.container->clear();
  }
  tracer.reset();
  EXPECT_TRUE(testsupport::wait_until([] { return gui::RenderThread::running_count() == 0; }, std::chrono::milliseconds(20000)));
}

TEST(PageContainerLoad, UnreadableFileLeavesGreyPagesAndAWarning) {
  QTemporaryDir dir;
  const QString path = testsupport::copy_into(dir, corpus_004());
  Canvas canvas;
  // Opened before the file is overwritten. load() keeps this handle, so the layout is known and
  // the render thread alone meets the broken file.
  canvas.doc.emplace(Document::open(path));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(4096, 'x'));
  }
  // Installed before the load, as the warning comes from the render thread and may be logged at
  // any time after it starts.
  WarningLog log;
  canvas.load(path, 1.0);
  EXPECT_TRUE(testsupport::wait_until([&] { return log.contains("could not open"); }, std::chrono::milliseconds(10000)));
  QTest::qWait(200);
  EXPECT_TRUE(canvas.announced.isEmpty());
  ASSERT_NE(canvas.label(0), nullptr);
  // The label stays, with its plain grey background, when no image ever arrives.
  EXPECT_EQ(page_image(*canvas.label(0)).pixelColor(300, 300), QColor(240, 240, 240));

  // Rendered on the window's thread from the handle opened before: no failure escapes.
  canvas.load(path, 1.0, false);
  // What the old handle can still draw is left open. The check is that the load returns normally
  // and the page has its widget.
  ASSERT_NE(canvas.label(0), nullptr);
}

TEST(PageContainerLoad, OversizedPageIsRenderedCappedAndDrawnScaled) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  const int page = b.add_page({.width = 14400, .height = 14400});
  b.add_text(page, 100, 14000, "Huge", 2000);
  const QString path = b.save(dir.filePath("huge.pdf"));
  WarningLog log;
  Canvas canvas;
  canvas.load(path, 4.0);
  ASSERT_TRUE(canvas.wait_announced(0, 60000));
  PreviewLabel* label = canvas.label(0);
  // The widget keeps the full size of 14400 * 4 = 57600 a side. That would be over 3.3 billion
  // pixels, so the image behind it is smaller and is stretched when painted.
  EXPECT_EQ(label->size(), QSize(57600, 57600));
  EXPECT_TRUE(log.contains("would be"));
  // The cached image takes four bytes a pixel, which turns the limit in pixels into one in bytes.
  EXPECT_LE(canvas.container->cached_pixmap_bytes(), gui::MAX_PAGE_RENDER_PIXELS * 4);
  EXPECT_EQ(label->words().value(0).text, "Huge");
}

TEST(PageContainerLoad, DestroyedWithItsMenuOpenAndItsQueueFull) {
  QTemporaryDir dir;
  testsupport::PdfBuilder b;
  for (int i = 0; i < 40; ++i) b.add_text(b.add_page(), 72, 700, QStringLiteral("Page %1").arg(i));
  const QString path = b.save(dir.filePath("forty.pdf"));
  // Kept outside the canvas so that the document outlives the tear-down that happens inside the
  // menu.
  std::optional<Document> doc(Document::open(path));
  auto canvas = std::make_unique<Canvas>(PageCallbacks{.on_copy = [](const QString&) {}});
  canvas->doc.reset();
  canvas->container->load_document(&*doc, 1.0, path);
  // The rectangle covers the whole stack, not just the viewport, so the queue is still long when
  // the preview is destroyed.
  canvas->container->update_visible_pages(QRect(0, 0, 800, 40 * 800));  // every page queued
  ASSERT_TRUE(canvas->wait_announced(0));
  PreviewLabel* label = canvas->label(0);
  const QPoint on_word = centre_px(label->words().value(0), 1.0);

  // While the menu's own event loop runs, the preview is torn down.
  QTimer::singleShot(50, [&] { canvas.reset(); });
  QContextMenuEvent event(QContextMenuEvent::Mouse, on_word, label->mapToGlobal(on_word));
  // Does not return until the menu's event loop ends, and by then the timer has destroyed the
  // canvas. `label` is dangling from here on and must not be touched.
  QApplication::sendEvent(label, &event);
  EXPECT_EQ(canvas, nullptr);
  // The thread has to give up the pages still queued, not render them all first.
  EXPECT_TRUE(testsupport::wait_until([] { return gui::RenderThread::running_count() == 0; }, std::chrono::milliseconds(20000)));
}

// --- pictures for a reviewer (only with SORVANIX_SCREENSHOT_DIR set, e.g. under Xvfb) ------------------

TEST(Screenshots, PageWithEveryOverlayInLightAndDarkTheme) {
  const QString out = qEnvironmentVariable("SORVANIX_SCREENSHOT_DIR");
  if (out.isEmpty()) GTEST_SKIP() << "set SORVANIX_SCREENSHOT_DIR to take screenshots";
  Canvas canvas;
  canvas.area.resize(760, 560);
  canvas.load(corpus_004(), 1.25);
  ASSERT_TRUE(canvas.wait_announced(0));
  PreviewLabel* label = canvas.label(0);
  const auto lines = lines_of(label->words(), 4);
  // Three lines of at least four words cover every index used below, the highest being the fourth
  // word of the third line.
  ASSERT_GE(lines.size(), 3u);
  // Encloses the words `first` to `last` of a line, with one point to spare on all sides.
  const auto box = [](const QList<Word>& line, int first, int last) {
    return pdf_backend::Rect(line[first].x0 - 1, line[first].y0 - 1, line[last].x1 + 1, line[last].y1 + 1);
  };
  label->set_detections({box(lines[0], 0, 1), box(lines[1], 1, 2)}, {box(lines[2], 0, 0)}, QStringList{"ssn", "name"});
  // Texts belong to the engine rectangles by position. The second one matches the replacement key
  // below and is painted as a replacement; the first has no text and stays a normal box.
  label->set_per_rect_texts({"", lines[1][1].text + " " + lines[1][2].text});
  label->set_replacements({{textutil::casefold(lines[1][1].text + " " + lines[1][2].text), "[REDACTED NAME]"}});
  label->set_search_highlights({box(lines[2], 2, 2), box(lines[2], 3, 3)}, 1);
  QTest::mousePress(label, Qt::LeftButton, {}, centre_px(lines[0][2], 1.25));
  QTest::mouseMove(label, centre_px(lines[0].back(), 1.25));
  QTest::mouseRelease(label, Qt::LeftButton, {}, centre_px(lines[0].back(), 1.25));
  // Switched on after the selection drag: in this mode a drag on blank page draws a rectangle.
  canvas.container->set_rect_mode(true);
  label->set_rect_overlays({{60, 40, 220, 90}});
  // At zoom 1.25 the pointer is at (64, 80) points, inside the drawn rectangle, so its delete
  // button shows in the picture.
  QMouseEvent hover(QEvent::MouseMove, QPointF(80, 100), QPointF(label->mapToGlobal(QPoint(80, 100))), Qt::NoButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(label, &hover);
  for (const bool dark : {false, true}) {
    testsupport_gui::use_dark_mode(dark);
    // Lets the theme change and the repaint it causes go through before the picture is taken.
    QTest::qWait(100);
    EXPECT_TRUE(canvas.area.grab().save(out + (dark ? "/canvas-dark.png" : "/canvas-light.png")));
  }
  // The theme is shared by the whole application, so later tests need it put back.
  testsupport_gui::use_dark_mode(false);
}

// --- a screen of device pixel ratio 2 (run with QT_SCALE_FACTOR=2) ---------------------------------------

TEST(HighDpi, PagesRenderAtTheScreensDensityAndStaySharp) {
  if (PageContainer::device_pixel_ratio() != 2.0) GTEST_SKIP() << "needs QT_SCALE_FACTOR=2";
  Canvas canvas;
  canvas.load(corpus_004(), 1.0);
  ASSERT_TRUE(canvas.wait_announced(0));
  PreviewLabel* label = canvas.label(0);
  label->set_detections({{10, 10, 60, 40}}, {}, QStringList{"ssn"});
  const QImage shown = page_image(*label).convertToFormat(QImage::Format_RGB32);
  // Twice the widget's 595 x 841.
  ASSERT_EQ(shown.size(), QSize(1190, 1682));
  EXPECT_DOUBLE_EQ(shown.devicePixelRatio(), 2.0);
  // The page's own pixels, one to one: nothing was scaled.
  Document doc = Document::open(corpus_004());
  // Zoom 1 times density 2 is the scale the container has to render at, which allows a comparison
  // pixel by pixel.
  const pdf_backend::Pixmap pix = doc[0].get_pixmap(pdf_backend::Matrix(2.0, 2.0));
  // This QImage refers to the samples without copying them, so `pix` has to live until the
  // conversion has made its own copy. The stride is passed because rows may be longer than three
  // bytes per pixel.
  const QImage rendered = QImage(reinterpret_cast<const uchar*>(pix.samples.constData()), pix.width, pix.height,
                                 pix.stride, QImage::Format_RGB888)
                              .convertToFormat(QImage::Format_RGB32);
  int differing = 0;
  // Every third pixel is compared, in an area that begins beyond the detection, which ends at
  // (120, 80) in pixels. Overlay colours therefore do not disturb the comparison.
  for (int y = 200; y < 1600; y += 3) {
    for (int x = 150; x < 1100; x += 3) differing += shown.pixel(x, y) != rendered.pixel(x, y);
  }
  EXPECT_EQ(differing, 0);
  // Overlays land on the same points at twice the pixels.
  const gui::Rgba fill = gui::overlay_for_type("ssn", gui::OverlayKind::fill);
  // Pixel (70, 50) is the point (35, 25), inside the detection from (10, 10) to (60, 40).
  const QColor inside = shown.pixelColor(70, 50);
  EXPECT_NEAR(inside.red(), 255 * (1 - fill.a / 255.0) + fill.r * fill.a / 255.0, 3);
  EXPECT_NEAR(inside.green(), 255 * (1 - fill.a / 255.0) + fill.g * fill.a / 255.0, 3);
}

}  // namespace
