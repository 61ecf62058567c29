#pragma once

#include <QLayout>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

namespace gui {

// An item of a FlowLayout that stands for a widget without building it: the layout places
// it by its size and builds the widget only while the item is in view (see FlowLayout).
struct FlowEntry {
  // What the entry stands for, for its owner's lookups (a chip's whole text).
  QString text;
  // Entries with equal keys build equal widgets (and have equal texts): when the entries are
  // replaced, a built widget moves to a new entry of its key instead of being built again.
  QString key;
  // The size hint of the widget it builds.
  QSize size;
  // Makes the widget as a child of `parent`, the layout's widget.
  std::function<QWidget*(QWidget* parent)> build;
};

// A layout that places its items left to right at their size-hint widths and wraps to a new
// row when the next one would run past the right edge; it exists for lists of chips.
//
// One spacing serves both as the gap between neighbours and between rows; it and the
// contents margins are the base layout's own settings. An item wider than the row is
// clamped to the row's width (an ElidedLabel inside then elides), keeps its hint height, and
// rows are top-aligned. The first item of a row never wraps, and neither does an item while
// the row has no height yet. The layout has a height for every width, and its minimum width
// is only the margins, so the area can be squeezed to any width and grows by whole rows.
// The layout owns its items.
//
// Besides widgets added as usual, the layout holds entries (FlowEntry), so that a list of
// thousands of chips costs the window only the chips in view. Inside a scroll area the
// widgets of the entries in the visible part of the scroll area are built at once; those
// within a viewport's height of it follow a few at a time in later turns of the event loop,
// ready for scrolling; a widget more than two viewport heights away is let go (hidden at
// once, deleted later). Outside a scroll area every entry has its widget at once. itemAt() of
// an entry gives an item whose widget() is the built widget, or null while there is none.
// The layout follows scrolling, resizing and showing by watching the widgets between its
// own and the scroll area's viewport; what that and building near the view do later runs on
// later turns of the event loop, each after the timers due by then. Widgets it lets go are never deleted at once, so a
// widget whose own handler changed the entries stays valid until that handler returns. The
// items that set_entries() replaces are deleted a slice a turn on later turns as well, so that
// replacing thousands of entries costs the turn only the new ones.
class FlowLayout : public QLayout {
  Q_OBJECT

 public:
  // With a parent, the layout is installed on it and its margins are `margin` on all four
  // sides; without one, `margin` is ignored and the base's default margins stay. `spacing`
  // is handed to the base unchanged, negative values included.
  explicit FlowLayout(QWidget* parent = nullptr, int margin = 0, int spacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  // Out-of-range indexes, negative ones included, give nullptr and change nothing.
  QLayoutItem* itemAt(int index) const override;
  // Taking an entry's item out leaves its built widget to the caller.
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  // The height the items need at `width`, margins included.
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  // Forgets the sizes worked out so far; the layout's own building and letting go of entry
  // widgets changes no size and invalidates nothing.
  void invalidate() override;
  QSize sizeHint() const override;
  // As wide as the margins; as high as the tallest minimum height among the items plus the
  // margins.
  QSize minimumSize() const override;

  // Replaces every item by `entries`, in order. A built widget whose key one of the new
  // entries has (the first such entry not served yet) moves to it; the others are let go.
  // The widgets of plain items are taken out and left to their owner, as takeAt() does.
  void set_entries(QList<FlowEntry> entries);
  // Appends one entry.
  void append_entry(FlowEntry entry);
  // Puts `entry` in the place of item `index`, keeping the built widget when the keys are
  // equal and letting it go otherwise. Out-of-range indexes change nothing.
  void replace_entry(int index, FlowEntry entry);
  // The entry of item `index`; null for a plain item or an index outside the list.
  const FlowEntry* entry_at(int index) const;
  // Takes item `index` out and deletes it; a widget it holds is let go (hidden at once,
  // deleted later). Out-of-range indexes change nothing.
  void remove_at(int index);
  // The index of the item holding `widget` (built or added), or -1.
  int index_of_widget(const QWidget* widget) const;
  // Places the items at the current width and builds and lets go entry widgets by what is
  // in view now. Owners call it when a change of entries is done; moves of the surrounding
  // widgets and the layout's own passes call it by themselves.
  void update_view();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class EntryItem;

  // Lays out the rows inside `rect`, moving the items only when `apply` is true, and returns
  // the height used.
  int do_layout(const QRect& rect, bool apply) const;
  // What of the layout's widget is in view, in its coordinates.
  struct View {
    bool everything = false;  // not inside a scroll area
    bool hidden = false;      // hidden inside its scroll area
    QRect visible;            // the part the viewport shows
    int reach = 0;            // the viewport's height
  };
  View view();
  // Places the items inside `area`; unless a pass is running already, builds the entry
  // widgets in view and lets go of those far from it.
  void place_and_build(const QRect& area);
  // Builds a few of the widgets of entries near the view, and asks for another turn while
  // some are left.
  void build_near();
  // Deletes a slice of the retired items, and asks for another turn while some are left.
  void delete_retired();
  // Watches the widgets from the layout's own up to the scroll area's viewport.
  void watch_ancestors(QWidget* viewport);
  void schedule_update();

  QList<QLayoutItem*> items_;
  QList<QPointer<QWidget>> watched_;
  // Zero-interval timers rather than queued calls, so that the timers already due (a repaint,
  // the window's own work) run before the layout builds more.
  QTimer update_timer_;
  QTimer near_timer_;
  QTimer retire_timer_;
  // Items replaced by set_entries(), their widgets taken out, waiting to be deleted.
  QList<QLayoutItem*> retired_;
  bool updating_ = false;
  // Set while the layout shows or hides entry widgets itself.
  bool quiet_ = false;
  // What the items need, worked out once per change: heights for the last widths asked,
  // the minimum size, and the rectangle the items were last placed in.
  mutable QList<std::pair<int, int>> heights_;
  mutable std::optional<QSize> minimum_;
  std::optional<QRect> placed_in_;
};

// A parentless container for chips with a FlowLayout installed on it (no margins, `spacing`
// between chips and rows), expanding horizontally and growing vertically as its rows need.
// The caller takes ownership of the container; the layout belongs to the container.
struct ChipContainer {
  QWidget* container;
  FlowLayout* layout;
};
ChipContainer chip_container(int spacing = 6);

}  // namespace gui
