/*
 * Shows the saved profile names and turns the user's choice into a name for the caller, or into a
 * deletion in the store. The constructor reads the names once and wires the widgets. OK and a
 * double click both end in on_accept(), the delete button in delete_selected(), which removes the
 * profile from the store and then from the list.
 */
#include "gui/profiles/load_profile_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "gui/widgets/confirm.h"
#include "gui/profiles/list_store.h"
#include "gui/style/theme.h"

Q_LOGGING_CATEGORY(lcLoadProfile, "gui.load_profile_dialog")

namespace gui {

LoadProfileDialog::LoadProfileDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Load List"));
  setMinimumWidth(320);
  const QStringList names = get_saved_names();
  // Both widget pointers stay null on this path; as no signal is connected either, neither handler
  // runs and dereferences them.
  if (names.isEmpty()) return;
  empty_ = false;

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select a saved list to load:")));
  list_widget_ = new QListWidget;
  list_widget_->addItems(names);
  list_widget_->setCurrentRow(0);
  layout->addWidget(list_widget_);

  auto* row = new QHBoxLayout;
  delete_btn_ = new QPushButton(QStringLiteral("Delete Selected"));
  delete_btn_->setStyleSheet(QStringLiteral("QPushButton { color: ") + c(QStringLiteral("danger")) + QStringLiteral("; }"));
  row->addWidget(delete_btn_);
  row->addStretch();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  row->addWidget(buttons);
  layout->addLayout(row);

  connect(buttons, &QDialogButtonBox::accepted, this, &LoadProfileDialog::on_accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_widget_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { on_accept(); });
  connect(delete_btn_, &QPushButton::clicked, this, [this] {
    // Qt does not support exceptions that leave a slot, so a store failure has to end here.
    try {
      delete_selected();
    } catch (const std::exception& e) {
      qCWarning(lcLoadProfile, "Deleting a saved list failed: %s", e.what());
    }
  });
}

void LoadProfileDialog::on_accept() {
  // Without a current row the dialog still accepts, and selected_name_ stays unset.
  if (const QListWidgetItem* item = list_widget_->currentItem()) selected_name_ = item->text();
  accept();
}

void LoadProfileDialog::delete_selected() {
  const int row = list_widget_->currentRow();
  if (row < 0) return;
  const QString name = list_widget_->item(row)->text();
  if (!confirm_question(this, QStringLiteral("Delete Save"), QStringLiteral("Delete the save \"") + name + QStringLiteral("\"?")))
    return;
  delete_named_list(name);
  // takeItem() removes the item without freeing it, hence the delete.
  delete list_widget_->takeItem(row);
  if (list_widget_->count() == 0) reject();
}

}  // namespace gui
