/*
 * Lists the saved profiles on the left and shows the contents of the current one on the right,
 * where it can also be deleted from the store. A change of row leads through
 * on_selection_changed() to a fresh read of that profile, and render_preview() then rebuilds the
 * right side from scratch. The preview methods share one layout, which empty_preview() must clear
 * before new widgets go in. The delete button is enabled only while a row is current.
 */
#include "gui/profiles/manage_profiles_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

#include <exception>

#include "gui/widgets/confirm.h"
#include "gui/profiles/list_store.h"
#include "gui/style/theme.h"

Q_LOGGING_CATEGORY(lcManageProfiles, "gui.manage_profiles_dialog")

namespace gui {
namespace {

QString token(const char* name) { return c(QString::fromLatin1(name)); }

QString heading_style(const QString& size) {
  return QStringLiteral("QLabel { font-size: ") + size + QStringLiteral("; font-weight: 600; color: ") +
         token("text_primary") + QStringLiteral("; }");
}

QString placeholder_style() {
  return QStringLiteral("QLabel { font-size: ") + FONT_BODY + QStringLiteral("; font-style: italic; color: ") +
         token("text_disabled") + QStringLiteral("; }");
}

// The label has no parent yet; the caller must add it to an installed layout, which gives it a
// parent and so an owner.
QLabel* placeholder(const QString& text) {
  auto* label = new QLabel(text);
  label->setStyleSheet(placeholder_style());
  return label;
}

}  // namespace

ManageProfilesDialog::ManageProfilesDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Manage Profiles"));
  setMinimumSize(560, 400);
  resize(620, 440);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);

  auto* splitter = new QSplitter(Qt::Horizontal);
  auto* left = new QWidget;
  auto* left_layout = new QVBoxLayout(left);
  left_layout->setContentsMargins(0, 0, 0, 0);
  left_layout->setSpacing(4);
  auto* profiles_heading = new QLabel(QStringLiteral("Profiles"));
  profiles_heading->setStyleSheet(heading_style(FONT_HEADER));
  left_layout->addWidget(profiles_heading);
  list_widget_ = new QListWidget;
  list_widget_->setStyleSheet(QStringLiteral("QListWidget { font-size: ") + FONT_BODY +
                              QStringLiteral("; }QListWidget::item { padding: 4px; }QListWidget::item:selected { background: ") +
                              token("accent") + QStringLiteral("; color: white; }"));
  left_layout->addWidget(list_widget_);
  delete_btn_ = new QPushButton(QStringLiteral("Remove Selected"));
  delete_btn_->setStyleSheet(QStringLiteral("QPushButton { color: ") + token("danger") + QStringLiteral("; }"));
  delete_btn_->setEnabled(false);
  left_layout->addWidget(delete_btn_);

  auto* right = new QWidget;
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  right_layout->setSpacing(4);
  auto* contents_heading = new QLabel(QStringLiteral("Profile Contents"));
  contents_heading->setStyleSheet(heading_style(FONT_HEADER));
  right_layout->addWidget(contents_heading);
  auto* scroll = new QScrollArea;
  // The container takes the width of the viewport, which lets the word-wrapped entries break at
  // the visible edge instead of widening the page.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  preview_container_ = new QWidget;
  preview_layout_ = new QVBoxLayout(preview_container_);
  preview_layout_->setContentsMargins(4, 4, 4, 4);
  preview_layout_->setSpacing(8);
  preview_layout_->setAlignment(Qt::AlignTop);
  scroll->setWidget(preview_container_);
  right_layout->addWidget(scroll);

  splitter->addWidget(left);
  splitter->addWidget(right);
  // The two widths add up to the 620 the dialog is resized to; margins and handle take a little,
  // so the splitter scales them. With stretch factors 0 and 1, extra width goes to the preview.
  splitter->setSizes({180, 440});
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  root->addWidget(splitter);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* close = new QPushButton(QStringLiteral("Close"));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(close);
  root->addLayout(buttons);

  // The handlers catch what the store throws, since Qt does not support exceptions that leave a
  // slot.
  connect(list_widget_, &QListWidget::currentRowChanged, this, [this](int row) {
    try {
      on_selection_changed(row);
    } catch (const std::exception& e) {
      qCWarning(lcManageProfiles, "Reading a profile failed: %s", e.what());
    }
  });
  connect(delete_btn_, &QPushButton::clicked, this, [this] {
    try {
      delete_selected();
    } catch (const std::exception& e) {
      qCWarning(lcManageProfiles, "Deleting a profile failed: %s", e.what());
    }
  });
  // This call stands outside the handlers above, so a store failure while filling the list leaves
  // the constructor and reaches whoever creates the dialog.
  populate_list();
}

void ManageProfilesDialog::populate_list() {
  // The names are read before the list is touched, so a failing read leaves the old entries
  // standing.
  const QStringList names = get_saved_names();
  {
    // Clearing, filling and setting the row would otherwise emit currentRowChanged and load a
    // profile from within the refill. The signals are held back for this block, and the first
    // profile is loaded once by the direct call below.
    const QSignalBlocker blocker(list_widget_);
    list_widget_->clear();
    list_widget_->addItems(names);
    if (!names.isEmpty()) list_widget_->setCurrentRow(0);
  }
  if (!names.isEmpty()) {
    on_selection_changed(0);
  } else {
    clear_preview();
    delete_btn_->setEnabled(false);
  }
}

void ManageProfilesDialog::on_selection_changed(int row) {
  // The list reports row -1 when it has no current item, and item(-1) would give a null pointer.
  if (row < 0) {
    clear_preview();
    delete_btn_->setEnabled(false);
    return;
  }
  // Enabled before the read, so a profile that cannot be read can still be deleted.
  delete_btn_->setEnabled(true);
  // No list for set-aside entries is passed, so entries beyond the store's size limits are
  // reported in the log alone.
  const ListSnapshot profile = load_named_list(list_widget_->item(row)->text());
  render_preview(profile.also_redact, profile.dont_redact, profile.detected_pii);
}

void ManageProfilesDialog::empty_preview() {
  // takeAt() returns null once the layout is empty, which ends the loop. It hands the item to the
  // caller, and deleting the item does not delete its widget, so both are released separately. A
  // stretch item has no widget, hence the test.
  while (QLayoutItem* item = preview_layout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  // The label it pointed to is now due for deletion, so the pointer must not outlive this call.
  empty_label_ = nullptr;
}

void ManageProfilesDialog::clear_preview() {
  empty_preview();
  empty_label_ = placeholder(QStringLiteral("Select a profile to preview its contents."));
  preview_layout_->addWidget(empty_label_);
}

void ManageProfilesDialog::render_preview(const QStringList& also, const QStringList& dont, const QStringList& detected) {
  empty_preview();
  if (!detected.isEmpty()) add_section(QStringLiteral("Detected PII"), detected);
  if (!also.isEmpty()) add_section(QStringLiteral("Also Redact"), also);
  if (!dont.isEmpty()) add_section(QStringLiteral("Don't Redact"), dont);
  if (detected.isEmpty() && also.isEmpty() && dont.isEmpty())
    preview_layout_->addWidget(placeholder(QStringLiteral("This profile is empty.")));
  // The stretch takes up the spare height below the sections; the next empty_preview() removes it
  // with the rest.
  preview_layout_->addStretch();
}

void ManageProfilesDialog::add_section(const QString& title, const QStringList& items) {
  // The count follows the title: three entries under "Also Redact" give "Also Redact (3)".
  auto* heading = new QLabel(title + QStringLiteral(" (") + QString::number(items.size()) + QStringLiteral(")"));
  heading->setStyleSheet(heading_style(FONT_BODY));
  preview_layout_->addWidget(heading);
  const QString entry_style = QStringLiteral("QLabel { font-size: ") + FONT_SMALL + QStringLiteral("; color: ") +
                              token("text_secondary") + QStringLiteral("; padding-left: 8px; }");
  for (const QString& item : items) {
    // Entries are texts from documents: shown as plain text, whole, wrapped.
    auto* line = new QLabel;
    // A QLabel otherwise guesses the format and would render an entry that contains HTML tags as
    // rich text.
    line->setTextFormat(Qt::PlainText);
    line->setText(QStringLiteral("  \u2022 ") + item);
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setStyleSheet(entry_style);
    preview_layout_->addWidget(line);
  }
}

void ManageProfilesDialog::delete_selected() {
  const int row = list_widget_->currentRow();
  if (row < 0) return;
  const QString name = list_widget_->item(row)->text();
  if (!confirm_question(this, QStringLiteral("Delete Profile"),
                        QStringLiteral("Delete the profile \"") + name + QStringLiteral("\"?\n\nThis cannot be undone.")))
    return;
  // The store comes first: if it throws, the row stays in the list and the click handler logs the
  // failure.
  delete_named_list(name);
  // takeItem() passes ownership, so the item is deleted here. Removing the current row makes the
  // view choose a neighbour, and the resulting currentRowChanged loads that profile's preview.
  delete list_widget_->takeItem(row);
  // With the last row gone there is no neighbour to show, so the placeholder and the disabled
  // button are set directly.
  if (list_widget_->count() == 0) {
    clear_preview();
    delete_btn_->setEnabled(false);
  }
}

}  // namespace gui
