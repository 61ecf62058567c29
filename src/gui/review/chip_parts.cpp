#include "gui/review/chip_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QToolButton>
#include <QWidget>

#include "gui/style/constants.h"
#include "gui/widgets/text_utils.h"
#include "gui/style/theme.h"

namespace gui {
namespace {

QString token(const char* name) { return c(QString::fromLatin1(name)); }

}  // namespace

QString chip_text(const QString& text) {
  // A chip is one line: a text that runs over lines shows where it breaks, so it is read
  // whole and never taken for a neighbour that holds only its first line.
  QString one_line = text;
  one_line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (const QChar brk : {QChar(u'\n'), QChar(u'\r'), QChar(u'\v'), QChar(u'\f'), QChar(0x2028), QChar(0x2029)}) {
    one_line.replace(brk, QStringLiteral(" \u23CE "));
  }
  return shorten(one_line, MAX_LABEL_LEN, MAX_LABEL_LEN - 3, QStringLiteral("\u2026"));
}

namespace {

// The selector of the part named `name` of a widget of `type`.
QString part(const char* type, const char* name) { return QLatin1String(type) + QLatin1Char('#') + QLatin1String(name); }

// A chip button in muted text that turns brand red under the pointer. With a focus ring it
// keeps a transparent 1 px border, which turns brand red with keyboard focus.
QString chip_btn_style(const char* name, int font_px, bool focus_ring) {
  const QString button = part("QToolButton", name);
  const QString border = focus_ring ? QStringLiteral("1px solid transparent") : QStringLiteral("none");
  QString style = button + QStringLiteral(" { border: ") + border + QStringLiteral("; background: transparent; color: ") +
                  token("text_muted") + QStringLiteral("; font-size: ") + QString::number(font_px) +
                  QStringLiteral("px; padding: 0px 2px; ") +
                  (focus_ring ? QStringLiteral("border-radius: 3px; ") : QString()) + QStringLiteral("}") + button +
                  QStringLiteral(":hover { color: ") + token("brand_red") + QStringLiteral("; }");
  if (focus_ring) {
    style += button + QStringLiteral(":focus { border-color: ") + token("brand_red_ring") + QStringLiteral("; color: ") +
             token("brand_red") + QStringLiteral("; }");
  }
  return style;
}

}  // namespace

QString chips_style(bool focus_ring) {
  const QString chip = part("QWidget", CHIP_NAME);
  return chip + QStringLiteral(" { background: ") + token("surface_card") + QStringLiteral("; border: 1px solid ") +
         token("border_hairline") + QStringLiteral("; border-radius: ") + QString::number(RADIUS_PILL) +
         QStringLiteral("px; }") + chip + QStringLiteral(":hover { border-color: ") + token("brand_red_ring") +
         QStringLiteral("; }") +
         // the text label
         part("QLabel", CHIP_TEXT_NAME) + QStringLiteral(" { font-family: ") + FONT_FAMILY_MONO +
         QStringLiteral("; font-size: 11px; color: ") + token("text_primary") + QStringLiteral("; background: transparent; }") +
         // the replacement pill
         part("QLabel", CHIP_PILL_NAME) + QStringLiteral(" { font-family: ") + FONT_FAMILY_MONO +
         QStringLiteral("; font-size: 10px; color: ") + token("brand_red") + QStringLiteral("; background: ") +
         token("brand_red_glow") + QStringLiteral("; border: 1px solid ") + token("brand_red_ring") +
         QStringLiteral("; border-radius: ") + QString::number(RADIUS_PILL) + QStringLiteral("px; padding: 2px 6px; }") +
         chip_btn_style(CHIP_PENCIL_NAME, 12, false) + chip_btn_style(CHIP_CLOSE_NAME, 14, focus_ring);
}

QString chip_placeholder_style() {
  return QStringLiteral("QLabel { color: ") + token("text_disabled") + QStringLiteral("; font-style: italic; padding: ") +
         QString::number(SP_4) + QStringLiteral("px; background: transparent; }");
}

QToolButton* chip_button(const QString& text, const QString& tooltip, const char* name, QWidget* chip) {
  auto* button = new QToolButton(chip);
  button->setObjectName(QLatin1String(name));
  button->setText(text);
  button->setCursor(Qt::PointingHandCursor);
  button->setToolTip(tooltip);
  return button;
}

std::pair<QLabel*, QToolButton*> add_replacement_parts(QHBoxLayout* row, QWidget* chip, const QString& replacement) {
  auto* pill = new QLabel(chip);
  pill->setObjectName(QLatin1String(CHIP_PILL_NAME));
  pill->setTextFormat(Qt::PlainText);
  pill->setText(QStringLiteral("\u2192 ") + chip_text(replacement));
  pill->setToolTip(plain_tooltip(QStringLiteral("Replacement: ") + replacement));
  row->addWidget(pill);
  QToolButton* pencil = chip_button(QStringLiteral("\u270E"), QStringLiteral("Edit replacement"), CHIP_PENCIL_NAME, chip);
  row->addWidget(pencil);
  return {pill, pencil};
}

ChipSizes::ChipSizes(qsizetype max_bytes) : sizes_(max_bytes) {}

ChipSizes::~ChipSizes() { drop_samples(); }

QSize ChipSizes::size(const QString& shape, const QString& label_text, const QString& pill_text,
                      const std::function<ChipParts()>& make) {
  const QString key = shape + QChar(0x1F) + label_text + QChar(0x1F) + pill_text;
  if (const QSize* known = sizes_.object(key)) return *known;
  auto sample = samples_.find(shape);
  if (sample == samples_.end()) {
    const ChipParts parts = make();
    // Never shown: a child of the container that the layout does not hold.
    parts.chip->hide();
    parts.chip->ensurePolished();
    sample = samples_.insert(shape, Sample{parts.chip, parts.text_label, parts.pill});
  }
  sample->text_label->setText(label_text);
  if (sample->pill != nullptr) sample->pill->setText(pill_text);
  // A hidden chip's layout is not told that its labels changed.
  if (QLayout* layout = sample->chip->layout()) layout->invalidate();
  const QSize measured = sample->chip->sizeHint();
  const qsizetype bytes = key.size() * qsizetype(sizeof(QChar)) + qsizetype(sizeof(QSize)) + 64;
  sizes_.insert(key, new QSize(measured), bytes);
  return measured;
}

void ChipSizes::drop_samples() {
  for (const Sample& sample : std::as_const(samples_)) delete sample.chip.data();
  samples_.clear();
}

}  // namespace gui
