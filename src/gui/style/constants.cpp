/*
 * Builds style sheets, overlay colours and a tinted icon, keeping no state between calls. Most
 * sheet builders pass selectors with their declarations to sheet(), which joins them into one
 * string, while token() supplies the theme colours and px() the lengths. A returned string holds
 * the colours of the moment it was built, so after a theme change the widget needs a newly built
 * one. For the icon, a pixmap of the application style is turned into an image, its dark pixels
 * are recoloured and the result is wrapped as an icon.
 */
#include "gui/style/constants.h"

#include <QApplication>
#include <QPixmap>
#include <QStringList>
#include <QStyle>

namespace gui {
namespace {

struct Rule {
  QString selector;
  QStringList declarations;
};

// "Sel { a; b; }Sel2 { c; }": the compact form that the window parts append to.
QString sheet(std::initializer_list<Rule> rules) {
  QString out;
  // {"A:hover", {"color: red", "margin: 0px"}} becomes "A:hover { color: red; margin: 0px; }".
  // join() puts semicolons only between declarations and the tail adds the last one, so
  // declarations come without their own.
  for (const Rule& rule : rules) out += rule.selector + QStringLiteral(" { ") + rule.declarations.join(QStringLiteral("; ")) + QStringLiteral("; }");
  return out;
}

// Makes a length that can be joined to a literal: "border-radius: " + px(6) gives "border-radius:
// 6px". Adding the bare int to the literal would instead move its pointer six characters on, to
// "-radius: ".
QString px(int value) { return QString::number(value) + QStringLiteral("px"); }

QString token(const char* name) { return c(QString::fromLatin1(name)); }

}  // namespace

// These accessors look their colour up by key at each call; a painter that kept the result would
// go on drawing in the old mode's colours after a switch.
Rgba detect_fill() { return overlay(QStringLiteral("detect_fill")); }
Rgba detect_border() { return overlay(QStringLiteral("detect_border")); }
Rgba manual_fill() { return overlay(QStringLiteral("manual_fill")); }
Rgba manual_border() { return overlay(QStringLiteral("manual_border")); }
Rgba select_fill() { return overlay(QStringLiteral("select_fill")); }
Rgba rect_fill() { return overlay(QStringLiteral("rect_fill")); }
Rgba rect_border() { return overlay(QStringLiteral("rect_border")); }
Rgba rect_drag() { return overlay(QStringLiteral("rect_drag")); }
Rgba search_fill() { return overlay(QStringLiteral("search_fill")); }
Rgba search_border() { return overlay(QStringLiteral("search_border")); }
Rgba search_current_fill() { return overlay(QStringLiteral("search_current_fill")); }
Rgba search_current_border() { return overlay(QStringLiteral("search_current_border")); }

QString remove_btn_style() {
  return QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px; }");
}

QString list_row_style() {
  return sheet({
      {"QWidget#listRow", {"background: transparent", "border-radius: 3px"}},
      {"QWidget#listRow:hover", {"background: " + token("hover_overlay")}},
  });
}

// The transparent border is as wide as the focus border, so gaining focus changes a colour and
// leaves the button's size and text position alone. The other button sheets with a focus rule rely
// on the same pairing.
QString primary_btn_style() {
  return sheet({
      {"QPushButton",
       {"background: " + token("accent"), "color: white", "border: 1px solid transparent", "border-radius: 4px",
        "padding: 8px 16px", "font-weight: bold"}},
      {"QPushButton:hover", {"background: " + token("accent_hover")}},
      {"QPushButton:focus", {"border: 1px solid " + token("brand_red_ring")}},
      {"QPushButton:disabled", {"background: " + token("text_muted")}},
  });
}

QString secondary_btn_style() {
  return sheet({
      {"QPushButton",
       {"background: " + token("btn_secondary_bg"), "color: " + token("btn_secondary_fg"),
        "border: 1px solid transparent", "border-radius: 4px", "padding: 8px 16px"}},
      {"QPushButton:hover", {"background: " + token("btn_secondary_bg_hover")}},
      {"QPushButton:focus", {"border: 1px solid " + token("brand_red_ring")}},
  });
}

// Sets no padding, because these buttons are narrow: at NAV_BTN_W, 36 px, the 16 px side padding
// of secondary_btn_style() and the two borders would leave 36 - 32 - 2 = 2 px for the label.
QString nav_btn_style() {
  return sheet({
      {"QPushButton",
       {"background: " + token("btn_secondary_bg"), "color: " + token("btn_secondary_fg"),
        "border: 1px solid transparent", "border-radius: 4px", "font-weight: bold"}},
      {"QPushButton:hover", {"background: " + token("btn_secondary_bg_hover")}},
      {"QPushButton:focus", {"border: 1px solid " + token("brand_red_ring")}},
      {"QPushButton:disabled", {"background: " + token("btn_disabled_bg"), "color: " + token("btn_disabled_fg")}},
  });
}

QString toolbar_style() {
  return sheet({
      {"QToolBar",
       {"background: " + token("surface_primary"), "border: none", "border-bottom: 1px solid " + token("border_hairline"),
        "padding: 4px 8px", "spacing: 2px"}},
  });
}

// Rule order matters here: hover and checked weigh the same, and the later rule wins, so a checked
// button keeps its checked background under the mouse.
QString toolbar_btn_style() {
  return sheet({
      {"QToolButton",
       {"border: 1px solid transparent", "padding: 4px 10px 2px 10px", "border-radius: " + px(RADIUS_MD),
        "font-size: " + FONT_BODY, "color: " + token("text_primary")}},
      {"QToolButton:hover", {"background: " + token("hover_overlay")}},
      {"QToolButton:checked", {"background: " + token("brand_red_glow"), "color: " + token("brand_red")}},
      {"QToolButton:focus", {"border: 1px solid " + token("brand_red_ring")}},
  });
}

QString toolbar_cta_style() {
  // Fills the diagonal gradient from top left to bottom right. The hover rule passes the same
  // colour for both stops, which gives a flat fill.
  const auto gradient = [](const QString& from, const QString& to) {
    return QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2)").arg(from, to);
  };
  return sheet({
      {"QToolButton",
       {gradient(token("brand_red"), token("brand_red_dark")), "color: white", "border: 1px solid transparent",
        "border-radius: " + px(RADIUS_LG), "padding: 8px 20px", "font-weight: 600", "font-size: " + FONT_HEADER}},
      {"QToolButton:hover", {gradient(token("brand_red_dark"), token("brand_red_dark"))}},
      {"QToolButton:focus", {"border: 1px solid " + token("brand_red_ring")}},
      {"QToolButton:disabled", {"background: " + token("text_muted")}},
  });
}

// Bare declarations without a selector, so a caller cannot append further rules to this text as it
// can to a sheet() result.
QString toolbar_separator_style() {
  return QStringLiteral("background: %1; margin: 8px 4px;").arg(token("border_hairline"));
}

QString file_tree_style() {
  const Rule rules[] = {
      {"QTreeWidget",
       {"border: 1px solid " + token("border"), "border-radius: 6px", "background: " + token("bg_primary"),
        "color: " + token("text_primary"), "outline: none", "font-size: " + FONT_LABEL}},
      {"QTreeWidget::item", {"padding: 4px 2px", "color: " + token("text_primary"), "border-bottom: 1px solid " + token("border_light")}},
      {"QTreeWidget::item:hover", {"background: " + token("bg_hover")}},
      {"QTreeWidget::item:selected", {"background: " + token("bg_selected"), "color: " + token("text_primary")}},
      {"QHeaderView::section",
       {"background: " + token("bg_header"), "border: none", "border-bottom: 1px solid " + token("border"),
        "padding: 4px 6px", "font-size: " + FONT_BODY, "font-weight: 600", "color: " + token("text_secondary")}},
  };
  // One declaration per line, for a sheet that callers read and extend by hand.
  QString out;
  for (const Rule& rule : rules) {
    out += rule.selector + QStringLiteral(" {\n");
    for (const QString& declaration : rule.declarations) out += QStringLiteral("    ") + declaration + QStringLiteral(";\n");
    out += QStringLiteral("}\n");
  }
  return out;
}

// Works on its own copy: QImage shares data until written, and the first setPixelColor() detaches,
// so the caller's image stays unchanged. A null image has no width, skips the loops and comes back
// null.
QImage tint_dark_pixels(const QImage& image, const QColor& tint) {
  // Unpremultiplied, so that a half-transparent pixel's colour reads back as it was drawn.
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int x = 0; x < out.width(); ++x) {
    for (int y = 0; y < out.height(); ++y) {
      const QColor pixel = out.pixelColor(x, y);
      // Lightness is the mean of the largest and smallest channel: (200, 40, 40) gives 120 and is
      // tinted, (220, 60, 60) gives 140 and stays. Keeping the alpha preserves smooth edges.
      if (pixel.alpha() > 0 && pixel.lightness() < 128) {
        out.setPixelColor(x, y, QColor(tint.red(), tint.green(), tint.blue(), pixel.alpha()));
      }
    }
  }
  return out;
}

QIcon remove_btn_icon() {
  const QIcon clear = QApplication::style()->standardIcon(QStyle::SP_LineEditClearButton);
  QPixmap pixmap = clear.pixmap(64, 64);
  // Styles that only carry a small clear icon would hand it out unscaled.
  if (pixmap.size() != QSize(64, 64)) pixmap = pixmap.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  const QImage image = pixmap.toImage();
  return QIcon(QPixmap::fromImage(tint_dark_pixels(image, QColor(c(QStringLiteral("accent"))))));
}

}  // namespace gui
