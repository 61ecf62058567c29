#pragma once

#include <QCache>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <utility>

#include "ocr_helper/detected_match.h"
#include "gui/review/chip_parts.h"
#include "gui/widgets/flow_layout.h"
#include "workspace/replacements.h"
#include "gui/style/theme.h"

class QLabel;
class QPoint;
class QScrollArea;

namespace gui {

class CollapsibleGroupBox;

// The most the chips take of the review column's height; a longer list scrolls in its own box,
// so the lists below stay in reach.
inline constexpr int CHIPS_MAX_HEIGHT = 320;

// Most bytes the chip entries that a DetectedItemsWidget keeps for reuse may take.
inline constexpr qsizetype CHIP_ENTRIES_MAX_BYTES = qsizetype(8) << 20;

// The "Detected PII" section of the review column: one chip per detected match, with the
// swatch of its type key, the text, its replacement and buttons to edit the replacement and to
// exclude the item.
//
// The widget holds no detection data of its own and decides nothing: the window hands it the
// whole list with set_items() whenever it changes and answers the four signals, each carrying
// the match's text exactly as given. A handler may rebuild every chip (through set_items or
// set_replacements) while the chip that emitted is still handling its click, so chips are
// only taken out of the flow and deleted later, and every signal carries the text bound when
// its chip was built.
//
// A list may hold thousands of matches: every match is laid out, but a chip is built only while
// its place is in view of the chips' own scroll area (see FlowLayout), and a chip that a new list
// shows again unchanged (same match, files, replacement and theme) is kept rather than built
// anew. A change therefore costs the window the chips in view, whatever the length of the list.
// The chips' area is at most CHIPS_MAX_HEIGHT high and scrolls beyond it. A new list of more
// than FILL_BATCH matches is laid out FILL_BATCH at a time, the first at once and the others
// in later turns of the event loop (its count and current_matches() are whole at once), so
// that switching a category of thousands of values holds the window for a slice only; the
// list it replaces is let go on a later turn as well.
class DetectedItemsWidget : public QWidget, public Themed {
  Q_OBJECT
 public:
  using Match = ocr_helper::DetectedMatch;

  static constexpr int FILL_BATCH = 400;

  explicit DetectedItemsWidget(QWidget* parent = nullptr);

  // Shows one chip per match in the given order, duplicates included. `files_by_text` gives, per
  // exact text, the file names for the chip's tooltip.
  void set_items(const QList<Match>& matches, const QHash<QString, QStringList>& files_by_text = {});
  // The same as set_items() with the matches shown followed by `matches`, and the file names of
  // their texts taken from `files_by_text`, in time that does not grow with the matches shown.
  void add_items(const QList<Match>& matches, const QHash<QString, QStringList>& files_by_text = {});
  // The same as set_items() with the matches shown and the file names of `text` replaced by
  // `files`: only its chips are built again.
  void set_files(const QString& text, const QStringList& files);
  // Keeps a copy of the mapping (case-folded text to replacement) and rebuilds the chips from
  // the stored matches, without file names until the next set_items.
  void set_replacements(const workspace::Replacements& replacements);
  // Restyles the section and rebuilds the chips in the current theme.
  void refresh_styles() override;
  // Removes every chip, forgets the matches and shows the empty state.
  void clear();
  // Why the section can be empty; its placeholder says which.
  enum class EmptyReason {
    NoFile,         // "Add a PDF to begin"
    NothingFound,   // "No PII detected on this page"
    CategoriesOff,  // every category switched off
    PageRedacted,   // a redacted output on show
  };
  static QString empty_text(EmptyReason reason);
  void set_empty_reason(EmptyReason reason);
  // NothingFound with files loaded, else NoFile.
  void set_empty_state(bool has_files);
  // What the count in the title counts ("in all files"), shown after the number; empty shows
  // the number alone.
  void set_count_scope(const QString& scope);
  CollapsibleGroupBox* group() const { return group_; }
  // The line shown while there is no chip.
  QLabel* placeholder() const { return placeholder_; }
  // The chips' own scroll area, at most CHIPS_MAX_HEIGHT high.
  QScrollArea* chips_scroll_area() const { return chips_scroll_; }
  QList<Match> current_matches() const { return current_matches_; }

 signals:
  void item_excluded(const QString& text);
  void item_activated(const QString& text);
  void replacement_requested(const QString& text);
  void replacement_cleared(const QString& text);

 private:
  // Builds one chip as a child of `parent`, the chips' container.
  ChipParts add_row(QWidget* parent, const Match& match, const QStringList& files, const QString& replacement);
  void on_close_clicked(QString text);
  void show_chip_context_menu(const QPoint& pos, QString text, QWidget* chip);
  void clear_rows();
  void show_count();
  // The chips' area takes the height its chips need at its width, at most CHIPS_MAX_HEIGHT.
  void fit_chips_height();
  // Lays out the next FILL_BATCH matches of a new list, and asks for another turn while some
  // are left; fill_now() lays out every one left (before a change that counts positions).
  void fill_some();
  void fill_now();
  void schedule_fill();
  void rebuild();
  void rebuild_without_files();
  // The flow entry of match `index` of the matches shown.
  FlowEntry entry_for(int index);
  // Builds the chips that a change brought into view; every change ends with it.
  void show_changes();

  QList<Match> current_matches_;
  // Lists replaced by set_items(), let go on a later turn by release_timer_.
  struct Replaced {
    QList<Match> matches;
    QHash<QString, QStringList> files;
    QHash<QString, QList<int>> indexes;
  };
  QList<Replaced> replaced_;
  QTimer release_timer_;
  int filled_ = 0;  // how many of current_matches_ the flow holds
  bool fill_scheduled_ = false;
  QHash<QString, QStringList> current_files_;
  // The positions of each text among the matches shown, made when first needed.
  QHash<QString, QList<int>> indexes_by_text_;
  // The entry made last for a text, with what it was made from, so that a list that comes
  // back (a category ticked again) costs lookups rather than measuring and making entries.
  struct MadeEntry {
    QString type_key;
    QString label;
    QStringList files;
    QString replacement;
    int style_generation;
    FlowEntry entry;
  };
  QCache<QString, MadeEntry> made_entries_{CHIP_ENTRIES_MAX_BYTES};
  workspace::Replacements replacements_;
  QString count_scope_;
  // Counts theme changes: a chip built before one is never kept after it.
  int style_generation_ = 0;
  ChipSizes chip_sizes_;
  CollapsibleGroupBox* group_;
  QLabel* placeholder_;
  QScrollArea* chips_scroll_ = nullptr;
  QWidget* chips_container_ = nullptr;
  FlowLayout* chip_flow_ = nullptr;
};

}  // namespace gui
