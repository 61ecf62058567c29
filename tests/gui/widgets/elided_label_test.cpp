/*
 * Compares an eliding label with a plain QLabel pixel by pixel. Both are rendered to images of the
 * same width: where the text fits, the pictures must match, and where it does not, the label must
 * match a picture painted here with Qt's own elided text. The size hints are checked against a
 * plain label in the same way.
 */
#include "gui/widgets/elided_label.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

using gui::ElidedLabel;

const QString ELLIPSIS = QStringLiteral("\u2026");
const QString LONG = QStringLiteral("123-45-6789 and then some more digits 0042");

// Gives the widget the wanted width and its own preferred height. Only the widget and its children
// are drawn, without the window background, so the white fill stays behind the text and images of
// different widgets can be compared. The fill is needed because a new QImage holds undefined
// pixels.
QImage render(QWidget& widget, int width) {
  widget.setFixedSize(width, widget.sizeHint().height());
  widget.ensurePolished();
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// What the label shows when cut: the elided text, left-aligned and vertically centred.
QImage expected_cut(const ElidedLabel& label, int width) {
  QImage image(width, label.height(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(label.palette().color(label.foregroundRole()));
  painter.setFont(label.font());
  const QRect area = label.contentsRect();
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                   label.fontMetrics().elidedText(label.text(), Qt::ElideRight, area.width()));
  return image;
}

TEST(ElidedLabel, ElidesOnlyWhenTheTextDoesNotFit) {
  ElidedLabel label(LONG);
  // With right alignment, a cut text (drawn from the left) and a fitting one (drawn from the
  // right) take different paths that the images can tell apart.
  label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);  // the label's own painting honours it
  QLabel plain(LONG);
  plain.setAlignment(label.alignment());
  const int exact = label.fontMetrics().horizontalAdvance(LONG);

  EXPECT_EQ(render(label, exact), render(plain, exact)) << "text that just fits is painted by the label";
  EXPECT_EQ(render(label, exact + 30), render(plain, exact + 30));
  // One pixel too narrow is the smallest cut there is; half the width is a deep one.
  for (const int width : {exact - 1, exact / 2}) {
    const QImage cut = render(label, width);
    EXPECT_EQ(cut, expected_cut(label, width)) << width;
    EXPECT_NE(cut, render(plain, width)) << width;
  }
}

TEST(ElidedLabel, ShowsMarkupAsItStands) {
  const QString markup = QStringLiteral("<b>Jane</b> &amp; Doe");
  ElidedLabel label(markup);
  QLabel plain(markup);
  // Left at its default, a QLabel would detect the tags and render bold text.
  plain.setTextFormat(Qt::PlainText);
  const int width = plain.sizeHint().width();
  EXPECT_EQ(render(label, width), render(plain, width));
}

TEST(ElidedLabel, MayShrinkToTheEllipsis) {
  ElidedLabel label(LONG);
  QLabel plain(LONG);
  const int ellipsis = label.fontMetrics().horizontalAdvance(ELLIPSIS) + 8;
  EXPECT_EQ(label.minimumSizeHint(), QSize(ellipsis, plain.minimumSizeHint().height()));
  EXPECT_EQ(label.sizeHint(), plain.sizeHint());

  ElidedLabel short_label(QStringLiteral("i"));
  QLabel short_plain(QStringLiteral("i"));
  // Makes sure the short text really is narrower than the ellipsis width, as otherwise the next
  // check would not show that the smaller of the two widths wins.
  ASSERT_LT(short_plain.minimumSizeHint().width(), ellipsis);
  EXPECT_EQ(short_label.minimumSizeHint(), short_plain.minimumSizeHint());
  EXPECT_EQ(label.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
  EXPECT_EQ(label.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

}  // namespace
