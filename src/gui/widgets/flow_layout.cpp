/*
 * Places items in wrapping rows and keeps widgets for the entries near the visible part of a
 * surrounding scroll area. do_layout() does the row arithmetic for both measuring and placing;
 * place_and_build() places when the area or the items changed, then compares entry rectangles with
 * the view to build or drop widgets. Changes to the items end in invalidate(), which forgets the
 * last placement so that the next pass places anew. Events of the watched widgets lead to
 * update_view() through a zero timer. Two flags guard the passes: updating_ against re-entry,
 * quiet_ against invalidation by the layout's own showing and hiding.
 */
#include "gui/widgets/flow_layout.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPoint>
#include <QScopedValueRollback>
#include <QSizePolicy>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace gui {

// An entry and, while it is in view, the widget it built.
class FlowLayout::EntryItem : public QLayoutItem {
 public:
  explicit EntryItem(FlowEntry entry) : entry_(std::move(entry)) {}

  const FlowEntry& entry() const { return entry_; }

  QSize sizeHint() const override { return entry_.size; }
  QSize minimumSize() const override { return entry_.size; }
  QSize maximumSize() const override { return {QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX}; }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool isEmpty() const override { return false; }
  void setGeometry(const QRect& rect) override {
    rect_ = rect;
    if (widget_) widget_->setGeometry(rect);
  }
  QRect geometry() const override { return rect_; }
  QWidget* widget() const override { return widget_.data(); }

  void build(QWidget* parent) {
    // Does nothing when a widget exists already. If the builder returns null the entry stays
    // unbuilt, and a later pass that finds it in view tries again.
    if (widget_ || !entry_.build) return;
    widget_ = entry_.build(parent);
    if (!widget_) return;
    // The items were placed before this widget existed, so it has to catch up with the stored
    // rectangle.
    widget_->setGeometry(rect_);
    // Qt shows children together with their parent, but a child made after the parent is visible
    // stays hidden until it is shown explicitly.
    if (parent->isVisible()) widget_->show();
  }
  // Takes over a widget built for an equal entry; it keeps its place until the layout next
  // places the items.
  void adopt(QWidget* widget) { widget_ = widget; }
  QWidget* take_widget() { return std::exchange(widget_, nullptr).data(); }

 private:
  FlowEntry entry_;
  QRect rect_;
  // Turns null by itself if the widget is deleted elsewhere; the entry then counts as unbuilt and
  // can build again.
  QPointer<QWidget> widget_;
};

namespace {

// Entry widgets built near the view in one turn of the event loop.
constexpr int NEAR_BATCH = 3;

// Retired items deleted in one turn of the event loop.
constexpr int RETIRE_BATCH = 1000;

// A widget the layout no longer shows: hidden at once, deleted once control is back in the
// event loop, so that a handler running inside it finishes first.
void let_go(QWidget* widget) {
  // Null is accepted, so callers can pass on the result of take_widget() unchecked. They hold
  // quiet_ set, because hiding a child makes Qt invalidate its parent's layout.
  if (widget == nullptr) return;
  widget->hide();
  widget->deleteLater();
}

// Whether the keyboard focus is in `widget`. Such a widget is kept when it scrolls far out of
// view: hiding it would move the focus to the next widget, and the scroll area would scroll
// back to that one.
bool holds_focus(const QWidget* widget) {
  const QWidget* focus = QApplication::focusWidget();
  return focus != nullptr && (focus == widget || widget->isAncestorOf(focus));
}

}  // namespace

FlowLayout::FlowLayout(QWidget* parent, int margin, int spacing) : QLayout(parent) {
  if (parent != nullptr) setContentsMargins(margin, margin, margin, margin);
  setSpacing(spacing);
  for (QTimer* timer : {&update_timer_, &near_timer_, &retire_timer_}) {
    timer->setSingleShot(true);
    timer->setInterval(0);
  }
  connect(&update_timer_, &QTimer::timeout, this, [this] { update_view(); });
  connect(&near_timer_, &QTimer::timeout, this, [this] { build_near(); });
  connect(&retire_timer_, &QTimer::timeout, this, [this] { delete_retired(); });
}

FlowLayout::~FlowLayout() {
  while (!items_.isEmpty()) delete items_.takeFirst();
  // Deleting an item does not delete its widget; built widgets are left to their parent widget.
  qDeleteAll(retired_);
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const {
  // The layouts around ask for the same few widths many times in one pass.
  for (const auto& [w, h] : heights_) {
    if (w == width) return h;
  }
  const int height = do_layout(QRect(0, 0, width, 0), false);
  // Keeps the four widths computed last and drops the oldest; invalidate() empties the list, so a
  // height found here matches the current items.
  if (heights_.size() >= 4) heights_.removeFirst();
  heights_.append({width, height});
  return height;
}

void FlowLayout::setGeometry(const QRect& rect) {
  // The base stores the rectangle, which update_view() later reads back through geometry().
  QLayout::setGeometry(rect);
  place_and_build(rect);
}

void FlowLayout::invalidate() {
  if (quiet_) return;
  heights_.clear();
  minimum_.reset();
  placed_in_.reset();
  QLayout::invalidate();
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

QSize FlowLayout::minimumSize() const {
  if (!minimum_) {
    QSize size;
    // Only heights count: items 20 and 34 high inside margins of 8 give a minimum of 16 by 50.
    for (const QLayoutItem* item : items_) size = size.expandedTo(QSize(0, item->minimumSize().height()));
    const QMargins margins = contentsMargins();
    minimum_ = size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
  }
  return *minimum_;
}

void FlowLayout::set_entries(QList<FlowEntry> entries) {
  // The widgets built so far, in item order, for new entries of the same key to take over;
  // found by text, which is shorter to hash than the key.
  QHash<QString, QList<std::pair<QString, QWidget*>>> built;
  for (QLayoutItem* item : std::as_const(items_)) {
    if (auto* entry = dynamic_cast<EntryItem*>(item)) {
      // Entries without a widget add nothing here. Taking the widget out also means that the later
      // deletion of the retired item no longer concerns it.
      if (QWidget* widget = entry->take_widget()) built[entry->entry().text].append({entry->entry().key, widget});
    }
  }
  retired_.append(std::exchange(items_, {}));
  if (!retired_.isEmpty()) retire_timer_.start();
  items_.reserve(entries.size());
  for (FlowEntry& entry : entries) {
    auto* item = new EntryItem(std::move(entry));
    if (const auto it = built.find(item->entry().text); it != built.end()) {
      // Equal keys are served in order and each widget once: with two built widgets of one key and
      // three new entries of it, the first two adopt and the third starts unbuilt.
      const auto same = std::find_if(it->begin(), it->end(), [&](const auto& b) { return b.first == item->entry().key; });
      if (same != it->end()) {
        item->adopt(same->second);
        it->erase(same);
      }
    }
    items_.append(item);
  }
  {
    const QScopedValueRollback quiet(quiet_, true);
    // What is left found no new entry. Letting go here, under quiet_, leaves the single
    // invalidate() below to cover the whole change.
    for (const auto& widgets : std::as_const(built)) {
      for (const auto& [key, widget] : widgets) let_go(widget);
    }
  }
  invalidate();
}

void FlowLayout::append_entry(FlowEntry entry) {
  items_.append(new EntryItem(std::move(entry)));
  invalidate();
}

void FlowLayout::replace_entry(int index, FlowEntry entry) {
  auto* old = dynamic_cast<EntryItem*>(itemAt(index));
  auto* item = new EntryItem(std::move(entry));
  if (old != nullptr) {
    QWidget* widget = old->take_widget();
    if (widget != nullptr && old->entry().key == item->entry().key) {
      item->adopt(widget);
    } else {
      const QScopedValueRollback quiet(quiet_, true);
      let_go(widget);
    }
  } else if (QLayoutItem* plain = itemAt(index)) {
    const QScopedValueRollback quiet(quiet_, true);
    let_go(plain->widget());
  } else {
    delete item;
    return;
  }
  // Copies the old place, so that an adopted widget does not jump and the new item has a rectangle
  // before the next placement. This must come before the old item is deleted.
  item->setGeometry(items_.at(index)->geometry());
  delete items_.at(index);
  items_[index] = item;
  invalidate();
}

const FlowEntry* FlowLayout::entry_at(int index) const {
  const auto* entry = dynamic_cast<const EntryItem*>(itemAt(index));
  return entry != nullptr ? &entry->entry() : nullptr;
}

void FlowLayout::remove_at(int index) {
  QLayoutItem* item = takeAt(index);
  if (item == nullptr) return;
  {
    const QScopedValueRollback quiet(quiet_, true);
    auto* entry = dynamic_cast<EntryItem*>(item);
    // The widget is read before the item is deleted below, since afterwards the item can no longer
    // be asked for it.
    let_go(entry != nullptr ? entry->take_widget() : item->widget());
  }
  delete item;
  invalidate();
}

int FlowLayout::index_of_widget(const QWidget* widget) const {
  if (widget == nullptr) return -1;
  for (int i = 0; i < items_.size(); ++i) {
    if (items_.at(i)->widget() == widget) return i;
  }
  return -1;
}

void FlowLayout::update_view() {
  // This pass does the work of a scheduled one, so a pending timer is cancelled.
  update_timer_.stop();
  const QWidget* host = parentWidget();
  if (host == nullptr) return;
  // Until the first setGeometry() the stored rectangle is invalid, and the whole host is used
  // instead.
  place_and_build(geometry().isValid() ? geometry() : host->rect());
}

void FlowLayout::place_and_build(const QRect& area) {
  // After invalidate() placed_in_ is empty and differs from every area, so the items are placed
  // again even at an unchanged size. Mere scrolling skips this step.
  if (placed_in_ != area) {
    do_layout(area, true);
    placed_in_ = area;
  }
  QWidget* host = parentWidget();
  if (host == nullptr || updating_) return;
  // Building a widget can send events that come back here.
  const QScopedValueRollback guard(updating_, true);
  const QScopedValueRollback quiet(quiet_, true);
  const View v = view();
  if (v.hidden) return;
  const QRect near = v.visible.adjusted(0, -v.reach, 0, v.reach);
  // Wider than `near` so that small scrolls back and forth do not build and drop the same widgets.
  // With a viewport 400 high showing rows 1000 to 1399, `near` spans 600 to 1799 and `keep` 200 to
  // 2199: an entry at 1900 keeps a widget it has but does not get a new one.
  const QRect keep = v.visible.adjusted(0, -2 * v.reach, 0, 2 * v.reach);
  bool more_near = false;
  for (QLayoutItem* item : std::as_const(items_)) {
    auto* entry = dynamic_cast<EntryItem*>(item);
    if (entry == nullptr) continue;
    const QRect rect = entry->geometry();
    if (entry->widget() == nullptr) {
      if (v.everything || v.visible.intersects(rect)) {
        entry->build(host);
      } else {
        more_near = more_near || near.intersects(rect);
      }
    } else if (!v.everything && !keep.intersects(rect) && !holds_focus(entry->widget())) {
      let_go(entry->take_widget());
    }
  }
  if (more_near && !near_timer_.isActive()) near_timer_.start();
}

void FlowLayout::build_near() {
  QWidget* host = parentWidget();
  // Without a current placement the entries' rectangles are out of date; the next
  // place_and_build() starts the timer again if it is needed.
  if (host == nullptr || updating_ || !placed_in_) return;
  const QScopedValueRollback guard(updating_, true);
  const QScopedValueRollback quiet(quiet_, true);
  const View v = view();
  if (v.hidden || v.everything) return;
  const QRect near = v.visible.adjusted(0, -v.reach, 0, v.reach);
  int built = 0;
  for (QLayoutItem* item : std::as_const(items_)) {
    auto* entry = dynamic_cast<EntryItem*>(item);
    if (entry == nullptr || entry->widget() != nullptr || !near.intersects(entry->geometry())) continue;
    // Checked before building, so another turn is asked for only when a fourth entry is really
    // waiting: seven entries take turns of 3, 3 and 1, while exactly three take one turn.
    if (built == NEAR_BATCH) {
      near_timer_.start();
      return;
    }
    entry->build(host);
    ++built;
  }
}

void FlowLayout::delete_retired() {
  // Works from the tail, so the remaining items need not move: 2500 retired items shrink to 1500,
  // 500 and 0 over three turns.
  const qsizetype keep = std::max(qsizetype(0), retired_.size() - RETIRE_BATCH);
  for (qsizetype i = keep; i < retired_.size(); ++i) delete retired_.at(i);
  retired_.resize(keep);
  if (!retired_.isEmpty()) retire_timer_.start();
}

FlowLayout::View FlowLayout::view() {
  View v;
  QWidget* host = parentWidget();
  QWidget* viewport = nullptr;
  for (QWidget* w = host; w != nullptr && viewport == nullptr; w = w->parentWidget()) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    // A scroll area has other children too, such as its scroll bars; only being inside its
    // viewport means being scrolled by it. The innermost such area wins.
    if (area != nullptr && area->viewport() == w) viewport = w;
  }
  watch_ancestors(viewport);
  if (viewport == nullptr) {
    v.everything = true;
    return v;
  }
  // Asks about visibility relative to the viewport, so entries can be built before the window
  // itself is shown.
  v.hidden = !host->isVisibleTo(viewport);
  // The viewport's top left corner in the host's coordinates: a host scrolled to y = -300 in the
  // viewport sees its visible part start at y = 300.
  v.visible = QRect(host->mapFrom(viewport, QPoint(0, 0)), viewport->size());
  v.reach = viewport->height();
  return v;
}

void FlowLayout::watch_ancestors(QWidget* viewport) {
  QList<QPointer<QWidget>> chain;
  if (viewport != nullptr) {
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
      chain.append(w);
      if (w == viewport) break;
    }
  }
  // view() comes here on every pass, so the filters are touched only when the chain changed, for
  // instance after a reparenting or when a watched widget was destroyed.
  if (chain == watched_) return;
  for (const QPointer<QWidget>& w : std::as_const(watched_)) {
    if (w) w->removeEventFilter(this);
  }
  for (const QPointer<QWidget>& w : std::as_const(chain)) w->installEventFilter(this);
  watched_ = chain;
}

bool FlowLayout::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::ParentChange:
      // Only schedules: a burst of moves during one scroll ends in a single pass, and nothing is
      // built while the event is still being delivered.
      schedule_update();
      break;
    default:
      break;
  }
  return QLayout::eventFilter(watched, event);
}

void FlowLayout::schedule_update() {
  if (!update_timer_.isActive()) update_timer_.start();
}

int FlowLayout::do_layout(const QRect& rect, bool apply) const {
  const QMargins margins = contentsMargins();
  const QRect effective = rect.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
  int x = effective.x();
  int y = effective.y();
  int line_height = 0;
  const int gap = spacing();
  for (QLayoutItem* item : items_) {
    const QSize hint = item->sizeHint();
    // With no usable width, as when the margins exceed the rectangle, the hint is kept rather than
    // clamped to zero or less.
    const int w = effective.width() > 0 ? std::min(hint.width(), effective.width()) : hint.width();
    int next_x = x + w + gap;
    // x + w is one past the item's last column while right() is the row's last column, so an
    // item that would exactly fill the rest of the row wraps as well.
    if (next_x - gap > effective.right() && line_height > 0) {
      x = effective.x();
      y = y + line_height + gap;
      next_x = x + w + gap;
      line_height = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(w, hint.height())));
    x = next_x;
    line_height = std::max(line_height, hint.height());
  }
  // Measured from the top of `rect`, so its position does not matter. With no margins, a gap of 6
  // and width 100, items 40, 40 and 30 wide and 20 high make two rows: 26 + 20 = 46.
  return y + line_height - rect.y() + margins.bottom();
}

ChipContainer chip_container(int spacing) {
  auto* container = new QWidget();
  // The vertical hint is just the tallest item, so it has to be a floor that further rows can
  // exceed.
  container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  auto* layout = new FlowLayout(container, 0, spacing);
  return {container, layout};
}

}  // namespace gui
