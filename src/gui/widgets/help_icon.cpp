/*
 * Draws the question mark from an SVG whose colour is filled in ahead of painting, and shows and
 * hides the tooltip as the pointer comes and goes. Entering cancels a pending hide and places the
 * tooltip; leaving starts the timer, whose timeout asks the tooltip whether the pointer has moved
 * onto it.
 */
#include "gui/widgets/help_icon.h"

#include <QPainter>
#include <QPoint>
#include <QRectF>

namespace gui {
namespace {

// A 16-unit drawing, one unit per pixel of the icon: a ring, the hook of the question mark
// and its dot, all in {color}.
constexpr char HELP_SVG_TEMPLATE[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
    R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="{color}" stroke-width="1.4"/>)"
    R"(<path d="M5.8 6.2 Q5.8 4.2 8 4.2 Q10.2 4.2 10.2 6.0 Q10.2 7.2 8.8 7.8 L8.8 8.8 )"
    R"(L7.2 8.8 L7.2 7.2 Q7.2 6.6 8 6.3 Q8.8 6.0 8.8 5.6 )"
    R"(Q8.8 5.2 8 5.2 Q7.2 5.2 7.2 6.2 Z" fill="{color}"/>)"
    R"(<circle cx="8" cy="10.3" r="0.9" fill="{color}"/>)"
    R"(</svg>)";

}  // namespace

HelpIcon::HelpIcon(const QString& tooltip_text, QWidget* parent) : QLabel(parent) {
  setFixedSize(SIZE, SIZE);
  build_renderer();
  setCursor(Qt::WhatsThisCursor);
  setMouseTracking(true);
  tooltip_ = std::make_unique<HelpTooltip>(tooltip_text);
  hide_timer_.setSingleShot(true);
  hide_timer_.setInterval(HIDE_DELAY_MS);
  connect(&hide_timer_, &QTimer::timeout, this, &HelpIcon::on_hide_timeout);
}

HelpIcon::~HelpIcon() = default;

void HelpIcon::build_renderer() {
  QString svg = QString::fromLatin1(HELP_SVG_TEMPLATE);
  // The colour becomes part of the loaded drawing, so a theme change needs a new load and not just
  // a repaint.
  svg.replace(QStringLiteral("{color}"), c(QStringLiteral("text_secondary")));
  renderer_.load(svg.toUtf8());
}

void HelpIcon::refresh_styles() {
  build_renderer();
  tooltip_->refresh_styles();
  update();
}

void HelpIcon::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer_.render(&painter, QRectF(rect()));
  painter.end();
}

void HelpIcon::enterEvent(QEnterEvent* event) {
  hide_timer_.stop();
  show_tooltip();
  QLabel::enterEvent(event);
}

void HelpIcon::leaveEvent(QEvent* event) {
  hide_timer_.start();
  QLabel::leaveEvent(event);
}

void HelpIcon::show_tooltip() {
  // The placement below depends on the size, which must be settled before the tooltip is shown.
  tooltip_->adjustSize();
  const int tw = tooltip_->width();
  const int th = tooltip_->height();
  QPoint p = mapToGlobal(QPoint(0, SIZE + 4));
  const QWidget* top = window();
  const QPoint tl = top->mapToGlobal(QPoint(0, 0));
  const QPoint br = top->mapToGlobal(QPoint(top->width(), top->height()));
  // With the icon's top at y = 700, a tooltip 60 high and the window's bottom at 760, the place
  // below would end at 780, so it goes to 700 - 60 - 4 = 636.
  if (p.y() + th > br.y()) p.setY(mapToGlobal(QPoint(0, 0)).y() - th - 4);
  if (p.x() + tw > br.x()) p.setX(br.x() - tw);
  if (p.x() < tl.x()) p.setX(tl.x());
  if (p.y() < tl.y()) p.setY(tl.y());
  tooltip_->move(p);
  tooltip_->show();
}

void HelpIcon::on_hide_timeout() {
  // A hovered tooltip is left open here; its own leaveEvent() takes over the hiding.
  if (!tooltip_->is_hovered()) tooltip_->hide();
}

}  // namespace gui
