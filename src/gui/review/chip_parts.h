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
// and pencil, its buttons, and their style sheet, built from the current theme at the call.
namespace gui {

// A chip's text or replacement as shown, on one line (each line break shown as " ⏎ "): whole
// up to MAX_LABEL_LEN code points, else its first MAX_LABEL_LEN - 3 followed by "…".
// Tooltips and callbacks keep the whole text.
QString chip_text(const QString& text);

// The object names that the chips' style sheet selects a chip and its parts by.
inline constexpr const char* CHIP_NAME = "chip";
inline constexpr const char* CHIP_TEXT_NAME = "chipText";      // the text label
inline constexpr const char* CHIP_PILL_NAME = "chipPill";      // the "→ replacement" label
inline constexpr const char* CHIP_PENCIL_NAME = "chipPencil";  // the "✎" button
inline constexpr const char* CHIP_CLOSE_NAME = "chipClose";    // the "×" button

// The style sheet of a container of chips, set once on the container rather than on each chip
// and part (a style sheet of a widget's own costs the widget a style of its own and a parse at
// its polish): the chip, its text label, its pill and its buttons, selected by their object
// names. With `focus_ring` (the lists') the "×" button shows keyboard focus with a brand-red
// ring. A chip's type dot keeps a sheet of its own, since its colour is its type's.
QString chips_style(bool focus_ring);
QString chip_placeholder_style();    // the grey line of an empty chip section

// A flat chip button ("✎", "×") with the pointing-hand cursor, named `name` for the chips'
// style sheet.
QToolButton* chip_button(const QString& text, const QString& tooltip, const char* name, QWidget* chip);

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
