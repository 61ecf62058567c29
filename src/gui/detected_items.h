#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>

#include "gui/replacements.h"
#include "gui/theme.h"

class QLabel;
class QPoint;

namespace gui {

class CollapsibleGroupBox;
class FlowLayout;

// The "Detected PII" section of the review column: one chip per detected (label, text) pair,
// with the type's swatch, the text, its replacement and buttons to edit the replacement and to
// exclude the item.
//
// The widget holds no detection data of its own and decides nothing: the window hands it the
// whole list with set_items() whenever it changes and answers the four signals, each carrying
// the pair's text exactly as given. A handler may rebuild every chip (through set_items or
// set_replacements) while the chip that emitted is still handling its click, so chips are
// only taken out of the flow and deleted later, and every signal carries the text bound when
// its chip was built.
class DetectedItemsWidget : public QWidget, public Themed {
  Q_OBJECT
 public:
  using Match = std::pair<QString, QString>;  // (label, text)

  explicit DetectedItemsWidget(QWidget* parent = nullptr);

  // Shows one chip per pair in the given order, duplicates included. `files_by_text` gives, per
  // exact text, the file names for the chip's tooltip. A list that only extends the one shown
  // (same pairs first, same files) keeps the chips shown and adds the new ones; any other
  // list replaces every chip.
  void set_items(const QList<Match>& matches, const QHash<QString, QStringList>& files_by_text = {});
  // Keeps a copy of the mapping (case-folded text to replacement) and rebuilds the chips from
  // the stored pairs, without file names until the next set_items.
  void set_replacements(const Replacements& replacements);
  // Restyles the section and rebuilds the chips in the current theme.
  void refresh_styles() override;
  // Removes every chip, forgets the pairs and shows the empty state.
  void clear();
  // "No PII detected on this page" with files loaded, else "Add a PDF to begin".
  void set_empty_state(bool has_files);
  CollapsibleGroupBox* group() const { return group_; }
  QList<Match> current_matches() const { return current_matches_; }

 signals:
  void item_excluded(const QString& text);
  void item_activated(const QString& text);
  void replacement_requested(const QString& text);
  void replacement_cleared(const QString& text);

 private:
  void add_row(const QString& label, const QString& text, const QStringList& files);
  void on_close_clicked(QString text);
  void show_chip_context_menu(const QPoint& pos, QString text, QWidget* chip);
  void clear_rows();
  void rebuild();
  void rebuild_without_files();

  QList<Match> current_matches_;
  QHash<QString, QStringList> current_files_;
  Replacements replacements_;
  CollapsibleGroupBox* group_;
  QLabel* placeholder_;
  QWidget* chips_container_;
  FlowLayout* chip_flow_;
};

}  // namespace gui
