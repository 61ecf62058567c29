/*
 * Lays out the sidebar: a Clear button above a stack that shows either the file tree or an
 * empty-state panel. Each file is a top-level item that keeps its path in Qt::UserRole and has a
 * FileRow, a status dot and a remove button as the widgets of its three columns. Drops and button
 * clicks only emit signals; the rows change when add_file, remove_item or clear is called. Each of
 * these must end with update_empty_state, and last_selected_item_ must be reset before its item
 * can be used again after deletion.
 */
#include "gui/files/left_sidebar.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/style/constants.h"
#include "gui/files/file_row.h"
#include "gui/widgets/file_tree_widget.h"
#include "gui/style/icon_loader.h"
#include "gui/widgets/native_dialog.h"

namespace gui {
namespace {

// Style sheets select the panel by its class; Qt writes a class in a namespace as "ns--Class".
const QString PANEL_SELECTOR = QStringLiteral("gui--LeftSidebar");

QString no_files_style() {
  return QStringLiteral("color: ") + c(QStringLiteral("text_muted")) + QStringLiteral("; font-size: ") + FONT_BODY +
         QStringLiteral("; background: transparent;");
}

QString hint_style() {
  return QStringLiteral("color: ") + c(QStringLiteral("text_muted")) + QStringLiteral("; font-size: ") + FONT_SMALL +
         QStringLiteral("; background: transparent;");
}

// The rule names the panel, so that the labels inside it do not each get the border and background
// as well.
QString empty_state_style() {
  return QStringLiteral("QWidget#emptyState { background: ") + c(QStringLiteral("surface_card")) +
         QStringLiteral("; border: 1px solid ") + c(QStringLiteral("border_hairline")) + QStringLiteral("; }");
}

// `inner` centred in a transparent cell that fills the row's height, in line with the
// file row's text.
QWidget* center_cell(QWidget* inner) {
  // The cell is made without a parent because setItemWidget hands it to the tree. The layout makes
  // `inner` a child of the cell, so both are deleted together, and findChild can later get the dot
  // or the button back out of its cell.
  auto* cell = new QWidget();
  cell->setAttribute(Qt::WA_TranslucentBackground);
  // By name: a rule for every widget would reach the tooltips of the cell's widgets too,
  // which Qt styles with the style sheets of the widget they are shown for.
  cell->setObjectName(QStringLiteral("rowCell"));
  cell->setStyleSheet(QStringLiteral("QWidget#rowCell { background: transparent; }"));
  auto* layout = new QHBoxLayout(cell);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setAlignment(Qt::AlignCenter);
  layout->addWidget(inner);
  return cell;
}

}  // namespace

QString sidebar_panel_style() {
  return PANEL_SELECTOR + QStringLiteral(" { background: ") + c(QStringLiteral("surface_primary")) +
         QStringLiteral("; border-right: 1px solid ") + c(QStringLiteral("border_strong")) + QStringLiteral("; }");
}

QString sidebar_drop_highlight_style() {
  // The later `border` overrides the `border-right` before it, so the highlight has the same 2px
  // accent line on all four sides.
  return PANEL_SELECTOR + QStringLiteral(" { background: ") + c(QStringLiteral("surface_primary")) +
         QStringLiteral("; border-right: 1px solid ") + c(QStringLiteral("border_strong")) +
         QStringLiteral("; border: 2px solid ") + c(QStringLiteral("accent")) + QStringLiteral("; border-radius: 4px; }");
}

QString sidebar_tree_style() {
  // The rules are appended to those of file_tree_style(), so that where two of equal weight set
  // the same property, the one here wins.
  return file_tree_style() + QStringLiteral("QTreeWidget { border: 1px solid ") + c(QStringLiteral("border_hairline")) +
         QStringLiteral("; background: ") + c(QStringLiteral("surface_card")) +
         QStringLiteral("; outline: none; }QTreeWidget:focus { border: 1px solid ") +
         c(QStringLiteral("brand_red_ring")) +
         QStringLiteral("; }QTreeWidget::item { padding: 0; border: none; border-bottom: 1px solid ") +
         c(QStringLiteral("divider_subtle")) + QStringLiteral("; }QTreeWidget::item:hover { background: ") +
         c(QStringLiteral("hover_overlay")) + QStringLiteral("; }QTreeWidget::item:selected { background: ") +
         c(QStringLiteral("brand_red_glow")) + QStringLiteral("; color: ") + c(QStringLiteral("text_primary")) +
         QStringLiteral("; }");
}

QString sidebar_clear_btn_style() {
  // The transparent border keeps 1px free for the focus colour, so the button's content does not
  // shift when it gets the focus.
  return QStringLiteral(
             "QPushButton { border: 1px solid transparent; padding: 2px 8px; border-radius: 4px; font-size: ") +
         FONT_SMALL + QStringLiteral("; color: ") + c(QStringLiteral("text_secondary")) +
         QStringLiteral("; background: transparent; }QPushButton:hover { background: ") +
         c(QStringLiteral("hover_overlay")) + QStringLiteral("; color: ") + c(QStringLiteral("danger")) +
         QStringLiteral("; }QPushButton:focus { border-color: ") + c(QStringLiteral("brand_red_ring")) +
         QStringLiteral("; }");
}

LeftSidebar::LeftSidebar(QWidget* parent) : QWidget(parent) {
  setAcceptDrops(true);
  // The first callback switches the highlight, the second passes the paths on. Dropping adds no
  // rows by itself: whoever handles files_dropped has to call add_file.
  accept_pdf_drops(
      this, [this](bool active) { set_drop_highlight(active); },
      [this](const QStringList& paths) { emit files_dropped(paths); });
  // Without this a widget class of our own draws no style-sheet background or border, and
  // the drop highlight would not show.
  setAttribute(Qt::WA_StyledBackground);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* action_row = new QWidget(this);
  action_row->setObjectName(QStringLiteral("sidebarActionRow"));
  auto* actions = new QHBoxLayout(action_row);
  actions->setContentsMargins(4, 0, 4, 0);
  actions->addStretch();
  clear_btn_ = new QPushButton(QStringLiteral("Clear"), action_row);
  clear_btn_->setFixedHeight(22);
  clear_btn_->setCursor(Qt::PointingHandCursor);
  clear_btn_->setStyleSheet(sidebar_clear_btn_style());
  connect(clear_btn_, &QPushButton::clicked, this, &LeftSidebar::clear_all_requested);
  actions->addWidget(clear_btn_);
  layout->addWidget(action_row);

  content_stack_ = new QStackedWidget(this);
  file_tree_ = new FileTreeWidget(content_stack_);
  file_tree_->setStyleSheet(sidebar_tree_style());
  // Only clicks arrive here. Making an item current from code does not emit itemClicked, which is
  // why select_first emits file_selected itself.
  connect(file_tree_, &QTreeWidget::itemClicked, this, &LeftSidebar::on_item_clicked);
  // The order of the two addWidget calls matters: update_empty_state picks the tree as index 0 and
  // the empty state as index 1.
  content_stack_->addWidget(file_tree_);

  empty_state_ = new QWidget(content_stack_);
  empty_state_->setObjectName(QStringLiteral("emptyState"));
  empty_state_->setAttribute(Qt::WA_StyledBackground);
  auto* empty_layout = new QVBoxLayout(empty_state_);
  empty_layout->setAlignment(Qt::AlignCenter);
  empty_icon_label_ = new QLabel(empty_state_);
  empty_icon_label_->setAlignment(Qt::AlignCenter);
  empty_icon_label_->setStyleSheet(QStringLiteral("background: transparent;"));
  load_empty_icon();
  no_files_label_ = new QLabel(QStringLiteral("No files added"), empty_state_);
  no_files_label_->setAlignment(Qt::AlignCenter);
  hint_label_ = new QLabel(QStringLiteral("Drag files or folders here"), empty_state_);
  hint_label_->setAlignment(Qt::AlignCenter);
  hint_label_->setWordWrap(true);
  empty_layout->addWidget(empty_icon_label_);
  empty_layout->addWidget(no_files_label_);
  empty_layout->addWidget(hint_label_);
  apply_empty_state_styles();
  content_stack_->addWidget(empty_state_);

  layout->addWidget(content_stack_, 1);
  // Uses the tree, the stack and the Clear button, so it must run after all three exist. With no
  // files yet, it shows the empty state and hides the button.
  update_empty_state();
  setMinimumWidth(LEFT_SIDEBAR_MIN_WIDTH);
  apply_panel_style();
}

void LeftSidebar::load_empty_icon() {
  empty_icon_label_->setPixmap(load_icon(QStringLiteral("pdf-file-icon.svg"), 48).pixmap(48, 48));
}

void LeftSidebar::apply_empty_state_styles() {
  empty_state_->setStyleSheet(empty_state_style());
  no_files_label_->setStyleSheet(no_files_style());
  hint_label_->setStyleSheet(hint_style());
  clear_btn_->setStyleSheet(sidebar_clear_btn_style());
}

void LeftSidebar::apply_panel_style() { setStyleSheet(sidebar_panel_style()); }

void LeftSidebar::set_drop_highlight(bool active) {
  // The children fill the panel and would paint over its border: while the highlight shows
  // they step inside it.
  const int inset = active ? 2 : 0;
  // The inset of 2 is the width of the border in sidebar_drop_highlight_style; change the two
  // together.
  layout()->setContentsMargins(inset, inset, inset, inset);
  // Applies the margins at once instead of at the next layout pass, so the children have made room
  // by the time the border is painted.
  layout()->activate();
  if (active) {
    setStyleSheet(sidebar_drop_highlight_style());
  } else {
    apply_panel_style();
  }
}

QString LeftSidebar::path_of(const QTreeWidgetItem* item) {
  // A null item is allowed and gives an empty path, which suits the `previous` item of
  // file_selected, null when there was none.
  return item == nullptr ? QString() : item->data(0, Qt::UserRole).toString();
}

void LeftSidebar::add_file(const QString& path) {
  auto* item = new QTreeWidgetItem(QStringList{QString(), QString(), QString()});
  item->setData(0, Qt::UserRole, path);
  // Width 0, not -1: a size with a negative width is invalid and the tree would fall back
  // to one line of text.
  for (int column = 0; column < 3; ++column) item->setSizeHint(column, QSize(0, FileRow::ROW_HEIGHT));
  // The item has to be in the tree before its widgets are set, since setItemWidget has no effect
  // for an item outside it.
  file_tree_->addTopLevelItem(item);
  file_tree_->setItemWidget(item, 0, new FileRow(path));
  file_tree_->setItemWidget(item, 1, center_cell(new StatusDot(QStringLiteral("pending"), QStringLiteral("Pending"))));
  auto* remove = new QToolButton();
  remove->setFixedSize(REMOVE_BTN_SIZE, REMOVE_BTN_SIZE);
  remove->setIcon(remove_btn_icon());
  remove->setStyleSheet(remove_btn_style());
  // set_removal_enabled reaches only the rows that exist when it is called, so a row added while
  // removal is off has to take the stored state here.
  remove->setEnabled(removal_enabled_);
  // The path is captured by copy, because the parameter is a reference that may be gone by the
  // time of the click.
  connect(remove, &QToolButton::clicked, this, [this, path] { emit file_remove_requested(path); });
  file_tree_->setItemWidget(item, 2, center_cell(remove));
  update_empty_state();
}

// An absent value means "leave as it is", not "clear": passing nullopt and 12 sets the page count
// to 12 and keeps the PII count shown. To take the PII part away, pass 0. A path with no row is
// ignored, so a result that comes in after its file was removed does nothing.
void LeftSidebar::update_file_stats(const QString& path, std::optional<int> pii_count, std::optional<int> pages) {
  QTreeWidgetItem* item = item_for_path(path);
  if (item == nullptr) return;
  auto* row = qobject_cast<FileRow*>(file_tree_->itemWidget(item, 0));
  if (row == nullptr) return;
  if (pages) row->set_page_count(*pages);
  if (pii_count) row->set_pii_count(pii_count);
}

void LeftSidebar::set_file_warnings(const QString& path, const QStringList& warnings) {
  QTreeWidgetItem* item = item_for_path(path);
  if (item == nullptr) return;
  if (auto* row = qobject_cast<FileRow*>(file_tree_->itemWidget(item, 0))) row->set_warnings(warnings);
}

// Does nothing when the tree is empty or already has a current item, so it never takes the
// selection from another row. The `previous` item it reports is null.
void LeftSidebar::select_first() {
  if (file_tree_->currentItem() != nullptr || file_tree_->topLevelItemCount() == 0) return;
  QTreeWidgetItem* first = file_tree_->topLevelItem(0);
  file_tree_->setCurrentItem(first);
  last_selected_item_ = first;
  emit file_selected(first, nullptr);
}

// Compares the strings exactly, from the top row down: another spelling of the same file does not
// match, and if a path is listed twice the first row is found. Returns nullptr when there is no
// match.
QTreeWidgetItem* LeftSidebar::item_for_path(const QString& path) const {
  for (int i = 0; i < file_tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = file_tree_->topLevelItem(i);
    if (path_of(item) == path) return item;
  }
  return nullptr;
}

void LeftSidebar::remove_item(const QString& path) {
  QTreeWidgetItem* item = item_for_path(path);
  if (item == nullptr) return;
  // Otherwise the next click would hand the deleted item to file_selected as `previous`. No signal
  // tells of the lost selection.
  if (item == last_selected_item_) last_selected_item_ = nullptr;
  // takeTopLevelItem only detaches the item and leaves it to the caller, who has to delete it.
  delete file_tree_->takeTopLevelItem(file_tree_->indexOfTopLevelItem(item));
  update_empty_state();
}

void LeftSidebar::clear() {
  // This deletes the items, so the pointer to the last selected one has to be dropped along with
  // them.
  file_tree_->clear();
  last_selected_item_ = nullptr;
  update_empty_state();
}

// `text` becomes the dot's tooltip and is not drawn in the row; when it is empty the tooltip is
// made from the status key. An existing dot is changed in place, and a new cell is made only when
// column 1 has none.
void LeftSidebar::set_item_badge(QTreeWidgetItem* item, const QString& text, const QString& status) {
  if (item == nullptr) return;
  if (QWidget* cell = file_tree_->itemWidget(item, 1); cell != nullptr) {
    if (auto* dot = cell->findChild<StatusDot*>(); dot != nullptr) {
      dot->set_status(text, status);
      return;
    }
  }
  file_tree_->setItemWidget(item, 1, center_cell(new StatusDot(status, text)));
}

QToolButton* LeftSidebar::remove_button(const QTreeWidgetItem* item) const {
  // itemWidget takes a non-const item although it does not change it, hence the cast.
  QWidget* cell = file_tree_->itemWidget(const_cast<QTreeWidgetItem*>(item), 2);
  return cell == nullptr ? nullptr : cell->findChild<QToolButton*>();
}

// Covers the Clear button and the remove button of each row. It limits only what the user can
// press: remove_item() and clear() do not look at the flag.
void LeftSidebar::set_removal_enabled(bool enabled) {
  removal_enabled_ = enabled;
  clear_btn_->setEnabled(enabled);
  for (int i = 0; i < file_tree_->topLevelItemCount(); ++i) {
    if (QToolButton* button = remove_button(file_tree_->topLevelItem(i)); button != nullptr) {
      button->setEnabled(enabled);
    }
  }
}

void LeftSidebar::on_item_clicked(QTreeWidgetItem* item, int /*column*/) {
  QTreeWidgetItem* previous = last_selected_item_;
  // A second click on the same row emits nothing.
  if (item == previous) return;
  // Stored before the signal, so that a slot which calls back into the sidebar, for instance to
  // remove a row, already finds the new selection. `previous` is null on the first click and after
  // the selected row was removed.
  last_selected_item_ = item;
  emit file_selected(item, previous);
}

void LeftSidebar::update_empty_state() {
  const bool has_files = file_tree_->topLevelItemCount() > 0;
  content_stack_->setCurrentIndex(has_files ? 0 : 1);
  // Only the visibility changes here; whether the button is enabled belongs to set_removal_enabled
  // and is kept while it is hidden.
  clear_btn_->setVisible(has_files);
}

void LeftSidebar::refresh_styles() {
  // Making the panel style anew through set_drop_highlight also sets the margins back to 0, so
  // border and inset stay in step. A highlight showing at that moment is taken off.
  set_drop_highlight(false);
  file_tree_->setStyleSheet(sidebar_tree_style());
  update_empty_state();
  load_empty_icon();
  apply_empty_state_styles();
  // The labels of a row carry style sheets of their own with the old colours in them, which a new
  // style sheet on the tree does not replace, so each row has to make its own again.
  for (int i = 0; i < file_tree_->topLevelItemCount(); ++i) {
    if (auto* row = qobject_cast<FileRow*>(file_tree_->itemWidget(file_tree_->topLevelItem(i), 0)); row != nullptr) {
      row->refresh_styles();
    }
  }
}

}  // namespace gui
