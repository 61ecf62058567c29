// The page widget on its own: hit testing, the selection, provisional overlay edits,
// mouse gestures, the context menu and what it paints.

#include "gui/preview/preview_label.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gui/style/theme.h"
#include "gui/support/theme_mode.h"

namespace {

using gui::PageCallbacks;
using gui::PreviewLabel;
using Rect = pdf_backend::Rect;
using Word = pdf_backend::Word;

// Two lines of words, in points.
QList<Word> sample_words() {
  // Tests address these words by position: \"Jane\" to \"Public\" are 0 to 2 at y 100 to 112,
  // \"SSN\" and the number are 3 and 4 at y 130 to 142. Moving a box changes the expected results
  // further down.
  return {
      {50, 100, 80, 112, "Jane", 0, 0, 0},   {85, 100, 95, 112, "Q.", 0, 0, 1},
      {100, 100, 140, 112, "Public", 0, 0, 2}, {50, 130, 75, 142, "SSN", 0, 1, 3},
      {80, 130, 150, 142, "123-45-6789", 0, 1, 4},
  };
}

// What the widget reported.
struct Reports {
  std::vector<std::pair<int, QString>> selections;
  // One entry per drawn rectangle: page, x0, y0, x1, y1.
  std::vector<std::vector<double>> drawn;
  // As `drawn`, but with the rectangle's index after the page.
  std::vector<std::vector<double>> moved;
  std::vector<std::pair<int, int>> deleted;
  QStringList copied, removed, blocked;
  // The answer given to the label when it asks which list a text is on; empty means none. A test
  // sets it before the menu is built.
  std::optional<QString> membership;

  // The callbacks hold a pointer to this object, so it must outlive the label and stay where it
  // is. The tests declare it before the label for that reason.
  PageCallbacks callbacks() {
    PageCallbacks cb;
    cb.on_selection = [this](int page, const QString& text) { selections.emplace_back(page, text); };
    cb.on_rect_drawn = [this](int page, double x0, double y0, double x1, double y1) {
      drawn.push_back({double(page), x0, y0, x1, y1});
    };
    cb.on_rect_moved = [this](int page, int index, double x0, double y0, double x1, double y1) {
      moved.push_back({double(page), double(index), x0, y0, x1, y1});
    };
    cb.on_rect_deleted = [this](int page, int index) { deleted.emplace_back(page, index); };
    cb.on_copy = [this](const QString& t) { copied.append(t); };
    cb.list_membership = [this](const QString&) { return membership; };
    cb.on_remove_from_list = [this](const QString& t) { removed.append(t); };
    cb.on_add_to_blocklist = [this](const QString& t) { blocked.append(t); };
    return cb;
  }
};

// A page widget of 400 x 300 points at `zoom`, on a white page, with the sample words.
std::unique_ptr<PreviewLabel> make_label(Reports* reports = nullptr, double zoom = 1.0) {
  auto label = std::make_unique<PreviewLabel>(reports ? reports->callbacks() : PageCallbacks{});
  // Page 2 is the first number in the reports the tests expect; a value other than 0 shows that
  // the label passes on its own page.
  label->set_page_number(2);
  const QSize size(int(400 * zoom), int(300 * zoom));
  QPixmap white(size);
  white.fill(Qt::white);
  label->set_page_pixmap(white);
  label->resize(size);
  // The zoom reaches the label together with the words. Until this call it cannot relate pixels to
  // points as the tests expect, even for rectangles.
  label->set_words(sample_words(), zoom);
  return label;
}

// Rounds to the nearest pixel: (145, 136) at zoom 1.5 is (217.5, 204) and becomes (218, 204).
QPoint at(double x, double y, double zoom = 1.0) { return QPoint(int(std::lround(x * zoom)), int(std::lround(y * zoom))); }

// Source-over of `c` on an opaque background.
QColor blend(QColor bg, gui::Rgba c) {
  // Black with alpha 128 on white gives 255 * (1 - 128 / 255) = 127 in each channel.
  const double a = c.a / 255.0;
  return QColor(int(std::lround(bg.red() * (1 - a) + c.r * a)), int(std::lround(bg.green() * (1 - a) + c.g * a)),
                int(std::lround(bg.blue() * (1 - a) + c.b * a)));
}

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 3) {
  // The channels are compared one by one; the default of 3 absorbs the rounding of blending.
  if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
      std::abs(actual.blue() - expected.blue()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << actual.name().toStdString() << ", expected "
                                       << expected.name().toStdString();
}

// A pointer move with no button held.
void hover(QWidget* w, QPoint pos) {
  // The event is built by hand to state that no button is held, which is what tells a hover from a
  // drag.
  QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// A fixed format without alpha makes the pixels comparable with the opaque colours that blend()
// returns.
QImage grab(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// --- state and hit testing -----------------------------------------------------------------

TEST(PreviewLabelState, TypesMatchTheRectanglesOrAreBlank) {
  PreviewLabel label;
  const QList<Rect> three{{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}};
  label.set_per_rect_texts({"a", "b"});
  // Two types for three rectangles cannot be matched up, so none is used and all three become
  // blank, rather than the first two being taken.
  label.set_detections(three, {}, QStringList{"ssn", "email"});
  EXPECT_EQ(label.engine_detection_types(), QStringList(3, QString()));
  // The manual rectangle needs no type: the number of types is compared with the engine rectangles
  // alone.
  label.set_detections(three, {{9, 9, 10, 10}}, QStringList{"ssn", "email", "name"});
  EXPECT_EQ(label.engine_detection_types(), (QStringList{"ssn", "email", "name"}));
  label.set_detections(three);
  // Leaving the manual rectangles out replaces them with an empty list; the earlier ones are not
  // kept.
  EXPECT_TRUE(label.manual_detections().isEmpty());
  EXPECT_EQ(label.engine_rect_texts(), (QStringList{"a", "b"}));  // texts stay
  label.set_per_rect_texts();
  EXPECT_TRUE(label.engine_rect_texts().isEmpty());
}

TEST(PreviewLabelHitTest, DetectionsWordsAndDrawnRectangles) {
  auto label = make_label(nullptr, 2.0);
  // At zoom 2 the engine rectangle covers the pixels (100, 200) to (160, 224), and the manual one
  // contains it.
  label->set_detections({{50, 100, 80, 112}}, {{50, 100, 200, 200}});
  // Edges are inside; the engine rectangle wins over the manual one.
  EXPECT_EQ(label->detection_rect_at(QPoint(160, 224)), Rect(50, 100, 80, 112));
  // Pixel 161 is 80.5 points, past the engine rectangle's right edge at 80, so the manual one
  // answers. Pixel 99 is 49.5 points and left of both.
  EXPECT_EQ(label->detection_rect_at(QPoint(161, 224)), Rect(50, 100, 200, 200));
  EXPECT_FALSE(label->detection_rect_at(QPoint(99, 224)).has_value());

  // Drawn rectangle (10, 10, 20, 20) at zoom 2: hit from 16 to 44 inclusive.
  label->set_rect_overlays({{10, 10, 20, 20}, {15, 15, 30, 30}});
  // The margin of 4 pixels does not grow with the zoom: 10 * 2 - 4 = 16 and 20 * 2 + 4 = 44. The
  // second rectangle is hit from 26 to 64. At (44, 44) both match and the first one wins.
  const std::pair<QPoint, std::optional<int>> rect_cases[] = {
      {{16, 16}, 0}, {{44, 44}, 0}, {{15, 30}, std::nullopt}, {{30, 45}, 1}, {{64, 64}, 1}, {{65, 30}, std::nullopt}};
  for (const auto& [pos, expected] : rect_cases) EXPECT_EQ(label->rect_index_at(pos), expected) << pos.x() << "," << pos.y();

  label->set_rect_overlays({{10.6, 20.9, 50.7, 60.0}});
  // Called with no words just to set the zoom.
  label->set_words({}, 1.5);
  // The rectangle's top right corner is at (76.05, 31.35) pixels, cut to (76, 31). The 16-pixel
  // button starts 12 to the left and 4 above, so it sticks out 4 pixels beyond both edges.
  EXPECT_EQ(label->delete_btn_rect(0), QRect(64, 27, 16, 16));
  // An index past the end and no index at all both give no button, so a caller may pass the hover
  // index on unchecked.
  EXPECT_FALSE(label->delete_btn_rect(1).has_value());
  EXPECT_FALSE(label->delete_btn_rect(std::nullopt).has_value());
}

TEST(PreviewLabelHitTest, WordAtExactAndNearest) {
  PreviewLabel label;
  label.set_words({{100, 200, 150, 210, "a", 0, 0, 0}, {160, 200, 170, 210, "b", 0, 0, 1}, {10, 300, 20, 300, "flat", 0, 1, 2}},
                  1.0);
  struct Case {
    QPoint pos;
    // When false, the point must lie in a word's box. When true, the word with the smallest
    // horizontal gap is taken among those whose vertical band contains the point.
    bool nearest;
    std::optional<int> expected;
  };
  // The gap between the words runs from 150 to 160, so x 154 is 4 from the first and 6 from the
  // second. Both are 10 high, so the band ends 5 below them, at 215.
  const Case cases[] = {
      {{150, 210}, false, 0},            // bottom-right corner is inside
      {{155, 205}, false, std::nullopt},  // the gap
      {{154, 205}, true, 0},             // nearer to a
      {{157, 205}, true, 1},             // nearer to b
      {{155, 205}, true, 0},             // equal gaps: the earlier word
      {{120, 215}, true, 0},             // the band reaches half a height below
      {{120, 216}, true, std::nullopt},
      {{40, 300}, true, 2},              // zero height: only its own y
      {{40, 301}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(label.word_at(c.pos, c.nearest), c.expected) << c.pos.x() << "," << c.pos.y() << " " << c.nearest;
  }
  PreviewLabel empty;
  EXPECT_FALSE(empty.word_at(QPoint(1, 1), true).has_value());
}

TEST(PreviewLabelHitTest, TextForCopyPrefersSelectionThenDetectionThenWord) {
  Reports reports;
  auto label = make_label(&reports);
  // One point larger than the word on all sides, so the word's centre lies inside. Centres decide
  // which words a detection covers.
  label->set_detections({{79, 129, 151, 143}});  // covers "123-45-6789"
  // Select "Jane Q." by a drag.
  QTest::mousePress(label.get(), Qt::LeftButton, {}, at(60, 106));
  QTest::mouseMove(label.get(), at(90, 106));
  QTest::mouseRelease(label.get(), Qt::LeftButton, {}, at(90, 106));
  // Pointing at any word of the selection gives the whole selection, not just that word.
  EXPECT_EQ(label->text_for_copy(at(60, 106)), QString("Jane Q."));
  EXPECT_EQ(label->text_for_copy(at(120, 106)), QString("Public"));     // outside the selection
  EXPECT_EQ(label->text_for_copy(at(100, 135)), QString("123-45-6789"));  // the detection's words
  EXPECT_EQ(label->text_for_copy(at(300, 250)), std::nullopt);
  // A detection over no word centre falls through to the word under the pointer.
  label->set_detections({{50, 100, 60, 112}});
  // The centre of \"Jane\" is at x 65, outside this detection that ends at 60. The selection still
  // comes first, so the fall-through shows after it has been cleared.
  EXPECT_EQ(label->text_for_copy(at(55, 106)), QString("Jane Q."));
  label->clear_selection();
  EXPECT_EQ(label->text_for_copy(at(55, 106)), QString("Jane"));
}

// --- provisional edits ------------------------------------------------------------------------------

TEST(PreviewLabelEdits, HideDetectionsUnderSelectionKeepsTheOthersInStep) {
  auto label = make_label();
  // The first two rectangles touch \"Jane\" and the third is far away. Their types have to go with
  // them.
  label->set_detections({{40, 95, 60, 115}, {49, 98, 81, 114}, {200, 200, 210, 210}}, {},
                        QStringList{"name", "ssn", "email"});
  // One text for three rectangles is allowed; those without a text count as blank.
  label->set_per_rect_texts({"x"});
  EXPECT_FALSE(label->hide_detections_overlapping_selection());  // no selection
  QTest::mouseClick(label.get(), Qt::LeftButton, {}, at(60, 106));  // "Jane"
  ASSERT_EQ(label->selected_text(), "Jane");
  // Returns true when something was dropped, and false before, when there was no selection.
  EXPECT_TRUE(label->hide_detections_overlapping_selection());
  // (40,95,60,115) has its centre (50,105) on Jane's left edge: dropped; so is the second.
  EXPECT_EQ(label->engine_detections(), (QList<Rect>{{200, 200, 210, 210}}));
  EXPECT_EQ(label->engine_detection_types(), QStringList{"email"});
  // The remaining rectangle was the third and had no text, so its entry is blank. Had the texts
  // not been filtered along with the rectangles, it would now claim \"x\".
  EXPECT_EQ(label->engine_rect_texts(), QStringList{""});
}

TEST(PreviewLabelEdits, DropManualRectanglesOfAText) {
  auto label = make_label();
  // The third rectangle has no text of its own, as the next call passes two.
  label->set_detections({}, {{49, 99, 141, 113}, {84, 99, 141, 113}, {50, 130, 150, 142}});
  label->set_per_rect_texts({}, {"Jane Q. Public", "Q. Public"});
  // A blank text matches nothing. Otherwise it would drop the third rectangle, whose text is blank
  // as well.
  EXPECT_FALSE(label->drop_manual_detections_for_text("   "));
  // Case and runs of white space do not matter: this compares as \"q. public\". The whole text
  // must match, so \"Jane Q. Public\" stays although it ends the same way.
  EXPECT_TRUE(label->drop_manual_detections_for_text("  q.\n  PUBLIC "));
  EXPECT_EQ(label->manual_detections(), (QList<Rect>{{49, 99, 141, 113}, {50, 130, 150, 142}}));
  EXPECT_EQ(label->manual_rect_texts(), (QStringList{"Jane Q. Public", ""}));
  // One word more than the text: it stays.
  EXPECT_FALSE(label->drop_manual_detections_for_text("Jane"));
  // Duplicates are kept, so two equal rectangles added to the two left make four.
  label->append_manual_detections({{1, 1, 2, 2}, {1, 1, 2, 2}});
  EXPECT_EQ(label->manual_detections().size(), 4);
}

TEST(PreviewLabelEdits, ExpandSelectionAndOverlapTests) {
  auto label = make_label();
  label->set_detections({{49, 99, 141, 113}});
  // Backwards drag from "Public" to "Q.".
  QTest::mousePress(label.get(), Qt::LeftButton, {}, at(120, 106));
  QTest::mouseMove(label.get(), at(90, 106));
  QTest::mouseRelease(label.get(), Qt::LeftButton, {}, at(90, 106));
  // The range is ordered whichever way the drag went: from word 2 back to word 1 gives (1, 2).
  EXPECT_EQ(label->selection_range(), std::pair(1, 2));
  EXPECT_TRUE(label->selection_overlaps_detections());
  // The detection covers the centres of words 0 to 2, so the selection grows from \"Q. Public\" to
  // the full name.
  label->expand_selection_to_detection();
  EXPECT_EQ(label->selected_text(), "Jane Q. Public");

  // Overlap by text alone, whatever the case and spacing; manual rectangles do not count.
  label->set_detections({}, {{49, 129, 151, 143}});
  // Compared without regard to case and spacing, this is the same text as the selected \"SSN
  // 123-45-6789\".
  label->set_detection_texts({"  ssn\t123-45-6789 "});
  QTest::mousePress(label.get(), Qt::LeftButton, {}, at(60, 136));
  QTest::mouseMove(label.get(), at(100, 136));
  QTest::mouseRelease(label.get(), Qt::LeftButton, {}, at(100, 136));
  EXPECT_TRUE(label->selection_overlaps_detections());
  // Now just the number is selected. It is a part of the detection's text, which is not enough,
  // and the manual rectangle around it is not considered.
  QTest::mouseClick(label.get(), Qt::LeftButton, {}, at(100, 136));
  EXPECT_FALSE(label->selection_overlaps_detections());
}

TEST(PreviewLabelFont, FittedFontSize) {
  // Nothing to fit, or no room to fit it in, gives the smallest size instead of a division by zero
  // or a size of 0.
  EXPECT_EQ(PreviewLabel::compute_fitted_font_size("", 100, 10), 1.0);
  EXPECT_EQ(PreviewLabel::compute_fitted_font_size("x", 0, 10), 1.0);
  // The starting size is 0.8 of the box's height: 8 for a height of 10.
  EXPECT_DOUBLE_EQ(PreviewLabel::compute_fitted_font_size("i", 100, 10), 8.0);
  // Text too wide is shrunk by a tenth at most ten times, so 80 ends at about 27.9 even though 200
  // letters still do not fit into 10.
  EXPECT_NEAR(PreviewLabel::compute_fitted_font_size(QString(200, 'W'), 10, 100), 80 * std::pow(0.9, 10), 1e-9);
  // Here 1.6 would shrink to about 0.56, and the lower bound of 1 applies.
  EXPECT_EQ(PreviewLabel::compute_fitted_font_size(QString(200, 'W'), 10, 2), 1.0);
}

// --- mouse -------------------------------------------------------------------------------------------

TEST(PreviewLabelMouse, ClickAndDragSelectWordsInEitherDirection) {
  Reports reports;
  auto label = make_label(&reports, 1.5);
  // A click without a drag selects and reports the single word under it.
  QTest::mouseClick(label.get(), Qt::LeftButton, {}, at(60, 106, 1.5));
  // The two points lie in the first and the last word, so both directions select all five words
  // across the two lines.
  for (const auto& [from, to] : {std::pair(at(52, 106, 1.5), at(145, 136, 1.5)), std::pair(at(145, 136, 1.5), at(52, 106, 1.5))}) {
    QTest::mousePress(label.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(label.get(), at(300, 60, 1.5));  // no word band: the end stays
    QTest::mouseMove(label.get(), to);
    // Below the last line there is no word band either, so the move leaves the selection's end on
    // the last word reached.
    QTest::mouseMove(label.get(), at(300, 250, 1.5));
    QTest::mouseRelease(label.get(), Qt::LeftButton, {}, to);
  }
  using Sel = std::pair<int, QString>;
  EXPECT_EQ(reports.selections, (std::vector<Sel>{{2, "Jane"}, {2, "Jane Q. Public SSN 123-45-6789"},
                                                  {2, "Jane Q. Public SSN 123-45-6789"}}));
  // A right-click keeps the selection; a press on blank space drops it and reports nothing.
  QTest::mouseClick(label.get(), Qt::RightButton, {}, at(300, 250, 1.5));
  // The selection has to survive a right-click, since the context menu offers to copy it.
  EXPECT_TRUE(label->selection_range().has_value());
  QTest::mousePress(label.get(), Qt::LeftButton, {}, at(300, 250, 1.5));
  EXPECT_FALSE(label->selection_range().has_value());
  // Outside rectangle mode a drag that starts on blank page draws nothing.
  QTest::mouseMove(label.get(), at(350, 280, 1.5));
  QTest::mouseRelease(label.get(), Qt::LeftButton, {}, at(350, 280, 1.5));
  EXPECT_TRUE(reports.drawn.empty());
  // Still the click and the two drags: neither the right-click nor the press on blank space
  // reported anything.
  EXPECT_EQ(reports.selections.size(), 3u);
}

TEST(PreviewLabelMouse, RectangleModeDrawsMovesAndDeletes) {
  Reports reports;
  auto label = make_label(&reports, 1.5);
  label->set_rect_mode(true);
  // Up and to the left: reported with ordered corners, in points.
  QTest::mousePress(label.get(), Qt::LeftButton, {}, QPoint(400, 400));
  QTest::mouseMove(label.get(), QPoint(300, 340));
  QTest::mouseRelease(label.get(), Qt::LeftButton, {}, QPoint(300, 340));
  // 3 x 3 pixels at zoom 1.5 are 2 x 2 points: dropped.
  QTest::mousePress(label.get(), Qt::LeftButton, {}, QPoint(500, 400));
  QTest::mouseMove(label.get(), QPoint(503, 403));
  QTest::mouseRelease(label.get(), Qt::LeftButton, {}, QPoint(503, 403));
  // One report for two gestures shows that the tiny rectangle was dropped.
  ASSERT_EQ(reports.drawn.size(), 1u);
  // Pixels divided by the zoom: 300 / 1.5 = 200 and 400 / 1.5 = 266.67, led by the page number 2.
  EXPECT_EQ(reports.drawn[0], (std::vector<double>{2, 200, 340 / 1.5, 400 / 1.5, 400 / 1.5}));

  // The owner installs it; hovering its blank part shows the delete button.
  label->set_rect_overlays({{200, 200, 260, 240}});
  // In pixels the rectangle runs from (300, 300) to (390, 360). The point is inside it, and away
  // from words and from the delete button at its top right corner.
  hover(label.get(), QPoint(330, 330));
  EXPECT_EQ(label->rect_hover_idx(), 0);
  EXPECT_EQ(label->current_cursor_shape(), Qt::SizeAllCursor);
  // A press and release without motion reports the rectangle unchanged; a drag moves it.
  QTest::mouseClick(label.get(), Qt::LeftButton, {}, QPoint(330, 330));
  QTest::mousePress(label.get(), Qt::LeftButton, {}, QPoint(330, 330));
  // A move of (15, -30) pixels is (10, -20) points, which takes (200, 200, 260, 240) to (210, 180,
  // 270, 220).
  QTest::mouseMove(label.get(), QPoint(345, 300));
  QTest::mouseRelease(label.get(), Qt::LeftButton, {}, QPoint(345, 300));
  ASSERT_EQ(reports.moved.size(), 2u);
  EXPECT_EQ(reports.moved[0], (std::vector<double>{2, 0, 200, 200, 260, 240}));
  EXPECT_EQ(reports.moved[1], (std::vector<double>{2, 0, 210, 180, 270, 220}));

  // Installed again at its starting place, so that the button's position does not depend on the
  // drag before.
  label->set_rect_overlays({{200, 200, 260, 240}});
  // The button belongs to the hovered rectangle, so the hover comes before the click on it.
  hover(label.get(), QPoint(330, 330));
  const QRect btn = *label->delete_btn_rect(0);
  QTest::mouseClick(label.get(), Qt::LeftButton, {}, btn.center());
  EXPECT_EQ(reports.deleted, (std::vector<std::pair<int, int>>{{2, 0}}));
  // The index would point at a rectangle that is being deleted, so the hover ends with the click.
  EXPECT_FALSE(label->rect_hover_idx().has_value());
  // Turning the mode off mid-drag cancels the band.
  QTest::mousePress(label.get(), Qt::LeftButton, {}, QPoint(500, 420));
  // The press has begun a rectangle but nothing was reported yet. The release that follows must
  // find no gesture to finish.
  label->set_rect_mode(false);
  QTest::mouseRelease(label.get(), Qt::LeftButton, {}, QPoint(560, 440));
  EXPECT_EQ(reports.drawn.size(), 1u);
}

// A left-button release that a modal dialog takes, as Ctrl+R's export dialog does when it
// opens in the middle of a drag: the next move over the page, with no button held, ends the
// gesture as the release would have, and the moves after it are hovers.
TEST(PreviewLabelMouse, AReleaseLostToAModalDialogEndsTheGestureAtTheNextMove) {
  // exec() runs its own event loop, in which the timer fires. The release goes to the dialog, so
  // the label never sees it, and accept() then ends the loop.
  const auto release_in_a_dialog = [] {
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&dialog] {
      QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(5, 5));
      dialog.accept();
    });
    dialog.exec();
  };
  using Sel = std::pair<int, QString>;
  using Reported = std::vector<std::vector<double>>;
  struct Case {
    const char* gesture;
    bool rect_mode;
    QPoint press, drag;
    std::vector<Sel> selections;
    Reported moved, drawn;
  };
  // At zoom 1 pixels and points are equal. The move goes by (20, 20) from inside the rectangle,
  // and the drawing starts outside it.
  const Case cases[] = {
      {"selection", false, at(60, 106), at(120, 106), {{2, "Jane Q. Public"}}, {}, {}},
      {"move", true, QPoint(230, 230), QPoint(250, 250), {}, {{2, 0, 220, 220, 280, 260}}, {}},
      {"drawing", true, QPoint(300, 200), QPoint(350, 260), {}, {}, {{2, 300, 200, 350, 260}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gesture);
    Reports reports;
    auto label = make_label(&reports);
    label->set_rect_mode(c.rect_mode);
    label->set_rect_overlays({{200, 200, 260, 240}});
    QTest::mousePress(label.get(), Qt::LeftButton, {}, c.press);
    QTest::mouseMove(label.get(), c.drag);
    release_in_a_dialog();
    // Over a word, then over blank space: neither extends, moves nor stretches anything.
    hover(label.get(), at(100, 136));
    hover(label.get(), QPoint(380, 290));
    // Comparing whole lists also shows that the second hover did not report the gesture again.
    EXPECT_EQ(reports.selections, c.selections);
    EXPECT_EQ(reports.moved, c.moved);
    EXPECT_EQ(reports.drawn, c.drawn);
    EXPECT_EQ(label->selected_text(), c.selections.empty() ? QString() : c.selections[0].second);
  }
}

TEST(PreviewLabelMouse, CursorFollowsWhatLiesUnderThePointer) {
  auto label = make_label(nullptr, 1.0);
  // Lies over the number, so a word inside a detection shows the pointing hand rather than the
  // text cursor.
  label->set_detections({{80, 130, 150, 142}});
  label->set_rect_overlays({{45, 95, 145, 118}});
  label->set_rect_mode(true);
  // These fix the order of precedence. At (60, 106) a word lies inside the drawn rectangle and the
  // word wins; at (60, 116) the pointer is below the words, and the rectangle shows through. The
  // cross is for blank page in rectangle mode.
  const std::pair<QPoint, Qt::CursorShape> cases[] = {
      {at(100, 136), Qt::PointingHandCursor}, {at(60, 106), Qt::IBeamCursor}, {at(60, 116), Qt::SizeAllCursor},
      {at(300, 250), Qt::CrossCursor}};
  for (const auto& [pos, shape] : cases) {
    hover(label.get(), pos);
    EXPECT_EQ(label->current_cursor_shape(), shape) << pos.x() << "," << pos.y();
  }
}

// --- context menu --------------------------------------------------------------------------------------

QStringList menu_items(QMenu* menu) {
  QStringList items;
  // A separator is written as \"|\" and a disabled item gets \"~\" in front, so order, grouping
  // and state can be compared as one list.
  for (QAction* a : menu->actions()) items.append(a->isSeparator() ? "|" : (a->isEnabled() ? "" : "~") + a->text());
  return items;
}

TEST(PreviewLabelMenu, ItemsFollowTheListMembership) {
  Reports reports;
  auto label = make_label(&reports);
  struct Case {
    std::optional<QString> membership;
    QStringList items;
  };
  // A text on no list can be added to the blocklist, and one on a known list can be removed from
  // it. A list name the menu does not know leaves copying alone.
  const Case cases[] = {
      {std::nullopt, {"Add to blocklist (false positive)", "|", "Copy text"}},
      {"custom", {"Copy text", "|", "Remove from \"Also Redact\""}},
      {"blocklist", {"Copy text", "|", "Remove from \"Don't Redact\""}},
      {"other", {"Copy text"}},
  };
  for (const Case& c : cases) {
    reports.membership = c.membership;
    // The caller owns the menu it gets back.
    std::unique_ptr<QMenu> menu(label->build_context_menu("Jane"));
    EXPECT_EQ(menu_items(menu.get()), c.items) << c.membership.value_or("none").toStdString();
    for (QAction* a : menu->actions()) {
      // The Copy key is shown beside the item that copies.
      if (a->text() == "Copy text") {
        EXPECT_EQ(a->shortcut(), QKeySequence(QKeySequence::Copy));
      }
      // Triggering every item shows which callback it leads to; on a separator this does nothing.
      a->trigger();
    }
  }
  // Over the four cases the blocklist item appears once, the copy item four times and the remove
  // item twice.
  EXPECT_EQ(reports.blocked, QStringList{"Jane"});
  EXPECT_EQ(reports.copied, QStringList(4, "Jane"));
  EXPECT_EQ(reports.removed, (QStringList{"Jane", "Jane"}));

  // With no callbacks set, the copy item is still shown but disabled, and items for the lists are
  // left out.
  PreviewLabel bare;
  std::unique_ptr<QMenu> menu(bare.build_context_menu("x"));
  EXPECT_EQ(menu_items(menu.get()), QStringList{"~Copy text"});
}

TEST(PreviewLabelMenu, RightClickOpensTheMenuOnTextOnly) {
  Reports reports;
  auto label = make_label(&reports);
  QStringList shown;
  // Takes the place of showing the menu, which would wait for a user. The items are read here
  // because the menu need not outlive this call.
  label->set_menu_runner([&](QMenu* menu, const QPoint&) {
    shown = menu_items(menu);
    // The last item is \"Copy text\" as the text is on no list, which explains the copied \"Jane\"
    // below.
    menu->actions().last()->trigger();
  });
  const auto right_click = [&](QPoint pos) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, label->mapToGlobal(pos));
    QApplication::sendEvent(label.get(), &event);
    // An event that is not accepted tells the sender that the label opened no menu.
    return event.isAccepted();
  };
  EXPECT_TRUE(right_click(at(60, 106)));
  EXPECT_EQ(reports.copied, QStringList{"Jane"});
  shown.clear();
  EXPECT_FALSE(right_click(at(300, 250)));
  label->set_rect_mode(true);
  // In rectangle mode the menu stays away even over a word.
  EXPECT_FALSE(right_click(at(60, 106)));
  EXPECT_TRUE(shown.isEmpty());
}

// --- painting ------------------------------------------------------------------------------------------

using PreviewLabelPaint = testsupport_gui::ThemedTest;

TEST_F(PreviewLabelPaint, DetectionsInTheirTypeColoursFollowingTheTheme) {
  auto label = make_label();
  // The second rectangle has a blank type and is painted in the general detection colour.
  label->set_detections({{200, 200, 300, 250}, {320, 200, 380, 250}}, {}, QStringList{"ssn", ""});
  for (const bool dark : {false, true}) {
    // The detections are not set again after the switch, so the label has to look its colours up
    // when it paints.
    testsupport_gui::use_dark_mode(dark);
    const QImage img = grab(*label);
    EXPECT_TRUE(near(img.pixelColor(250, 225), blend(Qt::white, gui::overlay_for_type("ssn", gui::OverlayKind::fill))))
        << "dark " << dark;
    // The border's pixel on the edge can mix with the fill and the page, hence the wide tolerance
    // of 40.
    EXPECT_TRUE(near(img.pixelColor(200, 225),
                     blend(Qt::white, gui::overlay_for_type("ssn", gui::OverlayKind::border)), 40))
        << "dark " << dark;
    EXPECT_TRUE(near(img.pixelColor(350, 225), blend(Qt::white, gui::overlay("detect_fill")))) << "dark " << dark;
  }
}

TEST_F(PreviewLabelPaint, ReplacementPreviewIsAWhiteBoxWithGreyBorderAndRedText) {
  QPixmap page(400, 300);
  // A dark grey page, so that the white box can be told from the background.
  page.fill(QColor(90, 90, 90));
  PreviewLabel label;
  label.set_page_pixmap(page);
  label.resize(400, 300);
  label.set_detections({{100, 100, 300, 140}, {100, 200, 300, 240}}, {}, QStringList{"ssn", "ssn"});
  label.set_per_rect_texts({"JANE DOE", "Empty"});
  // Keys are in lower case and the rectangle's text is not: the label has to fold the text's case
  // before it looks it up.
  label.set_replacements({{"jane doe", "[NAME]"}, {"empty", ""}});
  const QImage img = grab(label);
  EXPECT_TRUE(near(img.pixelColor(100, 120), QColor(200, 200, 200)));
  // Near the bottom right corner, away from the border and the text.
  EXPECT_TRUE(near(img.pixelColor(295, 135), Qt::white));
  // Counts clearly red pixels inside the border. The glyphs depend on the installed font, so the
  // test asks for more than a few and not for an exact number.
  int red = 0;
  for (int y = 101; y < 140; ++y) {
    for (int x = 101; x < 300; ++x) {
      const QColor p = img.pixelColor(x, y);
      red += p.red() > 200 && p.green() < 90 && p.blue() < 90;
    }
  }
  EXPECT_GT(red, 20);
  // An empty replacement leaves the normal box.
  EXPECT_TRUE(near(img.pixelColor(200, 220), blend(QColor(90, 90, 90), gui::overlay_for_type("ssn", gui::OverlayKind::fill))));
}

TEST_F(PreviewLabelPaint, SelectionDrawnRectangleDiscAndCurrentHit) {
  auto label = make_label(nullptr, 1.0);
  // Clicked before rectangle mode is switched on, while a press still selects a word.
  QTest::mouseClick(label.get(), Qt::LeftButton, {}, at(60, 106));
  label->set_rect_mode(true);
  label->set_rect_overlays({{200, 150, 300, 200}});
  // Brings up the delete button. The point lies in the rectangle but well away from the button.
  hover(label.get(), QPoint(250, 190));
  label->set_search_highlights({{20, 250, 60, 270}, {100, 250, 160, 270}}, 1);
  const QImage img = grab(*label);
  // The page image is plain white and holds no glyphs, so the selection colour can be read
  // anywhere inside the word's box.
  EXPECT_TRUE(near(img.pixelColor(75, 110), blend(Qt::white, gui::overlay("select_fill"))));
  EXPECT_TRUE(near(img.pixelColor(250, 175), blend(Qt::white, gui::overlay("rect_fill"))));
  const QRect btn = *label->delete_btn_rect(0);
  // Five pixels above the centre is still inside the disc of radius 8. It is also above the drawn
  // rectangle's top edge at 150, as the centre is at y 153, so the disc is blended with plain
  // white here.
  EXPECT_TRUE(near(img.pixelColor(btn.center() + QPoint(0, -5)), blend(Qt::white, gui::overlay("delete_btn_fill"))));
  EXPECT_TRUE(near(img.pixelColor(40, 260), blend(Qt::white, gui::overlay("search_fill"))));
  // The current hit: a border two pixels wide on its left edge, its fill inside.
  const QColor border = blend(Qt::white, gui::overlay("search_current_border"));
  const QColor current_fill = blend(Qt::white, gui::overlay("search_current_fill"));
  EXPECT_TRUE(near(img.pixelColor(99, 260), border));
  // The border is centred on the edge at x 100. Pixel 99 lies outside the fill and is blended with
  // white, while pixel 100 lies on the fill, so the same border colour gives two results.
  EXPECT_TRUE(near(img.pixelColor(100, 260), blend(current_fill, gui::overlay("search_current_border"))));
  EXPECT_TRUE(near(img.pixelColor(102, 260), current_fill));
  EXPECT_TRUE(near(img.pixelColor(98, 260), Qt::white));
}

}  // namespace
