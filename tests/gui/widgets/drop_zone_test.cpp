/*
 * Feeds hand-made drag, drop and mouse events to a drop zone and checks what its callback
 * receives. The callback's argument is optional: a drop passes a list of paths, while a mouse
 * press passes no value, which asks for a browse dialog. Dropped folders are read from a temporary
 * tree on disk, and the highlight is judged by whether the hover colour appears in the zone's
 * style sheet.
 */
#include "gui/widgets/drop_zone.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "gui/style/theme.h"

namespace {

using gui::DropZone;

// A drop zone whose callback records its calls, and a folder with two PDFs and a text file.
class DropZoneTest : public ::testing::Test {
 protected:
  // Opening for writing is enough to create each file, empty. c.pdf is made before b.pdf, so
  // creation order differs from the sorted order expected later, and the text files check that
  // other types are passed over.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("scans/empty")));
    for (const char* name : {"scans/c.pdf", "scans/b.pdf", "scans/notes.txt", "scans/empty/readme.txt", "notes.txt"}) {
      QFile file(root_.filePath(QString::fromLatin1(name)));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
  }

  QUrl file(const QString& relative) const { return QUrl::fromLocalFile(root_.filePath(relative)); }
  QString path(const QString& relative) const { return root_.filePath(relative); }

  // Whether the zone accepted the drag.
  bool drag_enter(const QMimeData& data) {
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The event starts out refused, so an accepted result can only come from the zone's own
    // handler.
    event.setDropAction(Qt::IgnoreAction);
    event.ignore();
    QApplication::sendEvent(&zone_, &event);
    return event.isAccepted();
  }
  // A drag that enters and is released on the zone; the drop reaches the zone only when it
  // accepted the drag, as with a real drag.
  void drag_and_drop(const QMimeData& data) {
    drag_enter(data);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone_, &event);
  }
  bool lit() const { return zone_.styleSheet().contains(gui::c(QStringLiteral("drop_bg_hover"))); }

  QTemporaryDir root_;
  // One element per callback call: nullopt for a browse request, a list for a drop.
  std::vector<std::optional<QStringList>> calls_;
  // Declared after calls_, so it is destroyed first and its callback never meets a vector that is
  // already gone.
  DropZone zone_{[this](const std::optional<QStringList>& paths) { calls_.push_back(paths); }};
};

TEST_F(DropZoneTest, DropOfAFileAFolderAndAWebAddressCallsBackOnceWithThreePaths) {
  QMimeData data;
  // Three URLs give three paths, but not one each: the file gives one, the folder two (its text
  // file and subfolder add nothing) and the web address none.
  data.setUrls({file("A.PDF"), file("scans"), QUrl(QStringLiteral("https://example.com/report.pdf"))});
  drag_and_drop(data);
  ASSERT_EQ(calls_.size(), 1u);
  ASSERT_TRUE(calls_[0].has_value());
  // The file as dropped (it need not exist), then the folder's PDFs in sorted order.
  EXPECT_EQ(*calls_[0], (QStringList{path("A.PDF"), path("scans/b.pdf"), path("scans/c.pdf")}));
}

TEST_F(DropZoneTest, DropsThatYieldNoPathCallNothing) {
  // Each row is one drop. A folder without PDFs yields no path, and the callback is then not
  // called at all, not even with an empty list.
  const QList<QList<QUrl>> drops = {
      {file("scans/empty")},
      {file("scans/empty"), file("notes.txt"), QUrl(QStringLiteral("https://example.com/report.pdf"))},
      {file("notes.txt")},
      {QUrl(QStringLiteral("https://example.com/report.pdf"))},
  };
  for (const QList<QUrl>& list : drops) {
    QMimeData data;
    data.setUrls(list);
    drag_and_drop(data);
  }
  // A path given as plain text carries no URL, so it counts for nothing even though it ends in
  // .pdf.
  QMimeData text;
  text.setText(path("A.pdf"));
  drag_and_drop(text);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(DropZoneTest, LightsUpOnlyForDragsHoldingAPdfOrAFolder) {
  struct Case {
    const char* name;
    QList<QUrl> urls;
    bool accepted;
  };
  const Case cases[] = {
      {"text files only", {file("notes.txt"), file("scans/notes.txt")}, false},
      {"a PDF in capitals, which need not exist", {file("notes.txt"), file("SCAN.PDF")}, true},
      {"a folder", {file("scans/empty")}, true},
      {"web links only", {QUrl(QStringLiteral("https://example.com/a.pdf")), QUrl(QStringLiteral("ftp://x/y.pdf"))},
       false},
  };
  for (const Case& t : cases) {
    QMimeData data;
    data.setUrls(t.urls);
    EXPECT_EQ(drag_enter(data), t.accepted) << t.name;
    EXPECT_EQ(lit(), t.accepted) << t.name;
    // Leaving must clear the highlight, which also lets the next case start unlit.
    QDragLeaveEvent leave;
    QApplication::sendEvent(&zone_, &leave);
    EXPECT_FALSE(lit()) << t.name;
  }
  QMimeData text;
  text.setText(QStringLiteral("a.pdf"));
  EXPECT_FALSE(drag_enter(text));
  EXPECT_FALSE(lit());

  // A drop ends the highlight too.
  QMimeData data;
  data.setUrls({file("A.pdf")});
  drag_and_drop(data);
  EXPECT_FALSE(lit());
  // The one call comes from this drop; the drags above that entered without being dropped called
  // nothing.
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(zone_.styleSheet().contains(gui::c(QStringLiteral("drop_bg"))));
}

TEST_F(DropZoneTest, AnyMousePressAsksToBrowse) {
  zone_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&zone_));
  for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    QTest::mousePress(&zone_, button);
    QTest::mouseRelease(&zone_, button);
  }
  // Three buttons, three calls. The releases are sent too, so a zone that also reacted to them
  // would reach six.
  ASSERT_EQ(calls_.size(), 3u);
  for (const auto& call : calls_) EXPECT_FALSE(call.has_value());
  EXPECT_EQ(zone_.text(), QStringLiteral("Drop PDFs or folders here, or click to browse"));
  EXPECT_GE(zone_.minimumHeight(), 72);
}

}  // namespace
