#pragma once

#include <QCache>
#include <QHash>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <utility>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QWidget;

// What the chips of the review column share: the cut of a chip's text, its replacement pill
// and pencil, its buttons, and the style sheets, each built from the current theme at the
// call. Chips are never restyled in place; they are built again after a theme change.
namespace gui {

// A chip's text or replacement as shown, on one line (each line break shown as " ⏎ "): whole
// up to MAX_LABEL_LEN code points, else its first MAX_LABEL_LEN - 3 followed by "…".
// Tooltips and callbacks keep the whole text.
QString chip_text(const QString& text);

QString chip_style();                // the chip, selected by its object name "chip"
QString chip_label_style();          // the chip's text label
QString replacement_pill_style();    // the "→ replacement" label
QString chip_pencil_btn_style();     // the "✎" button
// The "×" button; the lists' one shows keyboard focus with a brand-red ring.
QString close_btn_style(bool focus_ring);
QString chip_placeholder_style();    // the grey line of an empty chip section

// A flat chip button ("✎", "×") with the pointing-hand cursor.
QToolButton* chip_button(const QString& text, const QString& tooltip, const QString& style, QWidget* chip);

// Appends to `row` the pill "→ " + the cut replacement (its tooltip the whole one) and the
// pencil, and returns both, the pencil for the caller to connect. Plain text only.
std::pair<QLabel*, QToolButton*> add_replacement_parts(QHBoxLayout* row, QWidget* chip, const QString& replacement);

// A built chip and the labels that show its texts.
struct ChipParts {
  QWidget* chip = nullptr;
  QLabel* text_label = nullptr;
  QLabel* pill = nullptr;  // null without a replacement pill
};

// Most bytes the sizes of chips measured by one ChipSizes keep.
inline constexpr qsizetype CHIP_SIZES_MAX_BYTES = qsizetype(4) << 20;

// The size hints of chips, found without building a chip for each: a section with thousands
// of values lays them all out but builds only those in view. One sample chip per shape is
// built by the section's own chip code, hidden, as a child of the chips' container (so that
// the same style sheets reach it), and measured with each text in turn; its size hint is then
// exactly that of a chip built for the text. The sizes are kept by shape and texts, at most
// `max_bytes` of them, the least recently used dropped first.
class ChipSizes {
 public:
  explicit ChipSizes(qsizetype max_bytes = CHIP_SIZES_MAX_BYTES);
  ~ChipSizes();
  ChipSizes(const ChipSizes&) = delete;
  ChipSizes& operator=(const ChipSizes&) = delete;

  // The size hint of a chip of `shape` (the same for chips that differ in their texts
  // alone) whose text label shows `label_text` and whose pill shows `pill_text`. `make`
  // builds a chip of that shape when the sample is not built yet.
  QSize size(const QString& shape, const QString& label_text, const QString& pill_text,
             const std::function<ChipParts()>& make);
  // Deletes the sample chips; the sizes stay. Callers end each change with it, so that no
  // sample outlives the change that needed it.
  void drop_samples();

 private:
  struct Sample {
    QPointer<QWidget> chip;  // gone with its container, should that go first
    QLabel* text_label;
    QLabel* pill;
  };
  QCache<QString, QSize> sizes_;
  QHash<QString, Sample> samples_;
};

}  // namespace gui
