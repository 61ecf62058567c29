// Profiles: the "Profiles ▾" menu, saving the lists as a named profile, the profile manager,
// and loading a profile into the review panels.

#include <QMenu>
#include <QSet>
#include <QToolButton>

#include "gui/review/detected_items.h"
#include "gui/profiles/list_store.h"
#include "gui/profiles/load_profile_dialog.h"
#include "gui/window/main_window.h"
#include "gui/profiles/manage_profiles_dialog.h"
#include "gui/widgets/native_dialog.h"
#include "gui/preview/page_container.h"
#include "gui/preview/preview_panel.h"
#include "gui/profiles/profile_dialog.h"
#include "gui/review/redaction_lists.h"
#include "gui/widgets/text_utils.h"
#include "textutil/text.h"

namespace gui {

// Reads the saved names afresh on every call, so a menu shows the profiles as they were when it
// was built and must not be kept for a later showing.
QMenu* MainWindow::build_profiles_menu() {
  auto* menu = new QMenu(this);
  // The window is the parent, so without this attribute each menu would stay in memory until the
  // window itself is destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  connect(menu->addAction(QStringLiteral("Save as new profile\u2026")), &QAction::triggered, this,
          [this] { guarded("save_profile", [this] { save_lists_to_db(); }); });
  connect(menu->addAction(QStringLiteral("Manage Profiles\u2026")), &QAction::triggered, this,
          [this] { guarded("manage_profiles", [this] { open_manage_profiles(); }); });
  menu->addSeparator();
  const QStringList names = get_saved_names();
  for (const QString& name : names) {
    // The name is captured by value because `names` is gone by the time the action fires. Loading
    // uses the name itself, not the label text made from it.
    connect(menu->addAction(literal_label(name)), &QAction::triggered, this,
            [this, name] { guarded("load_profile", [&] { load_profile_by_name(name); }); });
  }
  if (names.isEmpty()) menu->addAction(QStringLiteral("No saved profiles"))->setEnabled(false);
  return menu;
}

void MainWindow::show_profiles_menu() {
  QMenu* menu = build_profiles_menu();
  // rect() is in the button's own coordinates, so the corner is mapped to the screen, which is
  // what exec() expects. The call blocks until the menu is dismissed.
  menu->exec(profiles_btn_->mapToGlobal(profiles_btn_->rect().bottomLeft()));
  // Closing triggers the deletion asked for by WA_DeleteOnClose, so the pointer must not be used
  // after this.
  menu->close();
}

// Offers the current items for selection and stores only what was selected. Nothing is written if
// there are no items, the dialog is cancelled, the name is empty or overwriting is declined.
void MainWindow::save_lists_to_db() {
  const QStringList also = *lists()->manual_texts();
  const QStringList dont = *lists()->blocklist();
  QList<std::pair<QString, QString>> detected;
  detected.reserve(workspace_->detected_matches().size());
  for (const auto& [key, match] : workspace_->detected_matches()) detected.append({match.label, match.text});
  if (also.isEmpty() && dont.isEmpty() && detected.isEmpty()) {
    show_status(QStringLiteral("Nothing to save \u2014 no detected or custom items."));
    return;
  }
  ProfileSaveDialog dialog(detected, also, dont, workspace_->replacements(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString name = dialog.profile_name();
  if (name.isEmpty()) {
    show_status(QStringLiteral("Profile name cannot be empty."));
    return;
  }
  // The comparison is exact and case-sensitive, so with "Tax" saved, entering "tax" asks nothing.
  // Any answer other than Yes leaves the stored profile alone.
  if (get_saved_names().contains(name)) {
    const auto answer = dialogs().message(
        this, QMessageBox::Question, QStringLiteral("Overwrite?"),
        QStringLiteral("A profile named \"") + name + QStringLiteral("\" already exists.\nOverwrite it?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
  }
  const QStringList sel_detected = dialog.selected_detected();
  const QStringList sel_also = dialog.selected_also_redact();
  const QStringList sel_dont = dialog.selected_dont_redact();
  save_named_list(name, sel_also, sel_dont, sel_detected,
                  workspace_->replacements_for({sel_detected, sel_also, sel_dont}));
  // Only saving under the active profile's own name clears the flag. With "A" active, saving as
  // "B" leaves "A" active and its changed state as it was.
  if (active_snapshot_ == name) snapshot_dirty_ = false;
  // Selections of 2 detected, 3 also-redact and 1 don't-redact items are reported as "6 items".
  const qsizetype total = sel_detected.size() + sel_also.size() + sel_dont.size();
  show_status(QStringLiteral("Saved profile \"") + name + QStringLiteral("\" (") + QString::number(total) +
              QStringLiteral(" items: ") + QString::number(sel_detected.size()) + QStringLiteral(" detected, ") +
              QString::number(sel_also.size()) + QStringLiteral(" also-redact, ") + QString::number(sel_dont.size()) +
              QStringLiteral(" don't-redact)."));
}

void MainWindow::open_manage_profiles() {
  ManageProfilesDialog dialog(this);
  dialog.exec();
}

void MainWindow::load_profile_by_name(const QString& name) {
  QStringList set_aside;
  const ListSnapshot profile = load_named_list(name, &set_aside);
  apply_profile(name, profile.also_redact, profile.dont_redact, profile.detected_pii, profile.replacements);
  // This must follow apply_profile(), which ends by showing its own summary and would otherwise
  // replace this message.
  if (!set_aside.isEmpty()) show_status(set_aside_message(set_aside));
}

// Replaces both lists with the profile's. `also` is taken by value because the detected texts are
// appended to it: also-redact A, B with detected B, C becomes A, B, C.
void MainWindow::apply_profile(const QString& name, QStringList also, const QStringList& dont,
                               const QStringList& detected, const workspace::Replacements& replacements) {
  QSet<QString> seen(also.begin(), also.end());
  for (const QString& text : detected) {
    if (seen.contains(text)) continue;
    also.append(text);
    // Recording each added text also drops repeats within `detected` itself.
    seen.insert(text);
  }
  lists()->clear_all();
  lists()->load_lists(also, dont);
  // The preview is handed the merged texts too (the workspace tells every part that shows
  // replacements), so its pages show them without waiting for the next replacement edit.
  workspace_->merge_replacements(replacements);
  active_snapshot_ = name;
  // Reset after the lists and replacements have changed, so a freshly loaded profile counts as
  // unmodified whatever those steps did to the flag.
  snapshot_dirty_ = false;
  snapshot_lists();
  sync_preview_context();
  preview_panel_->refresh_detection();

  QStringList parts;
  // The counts overlap: in the A, B and B, C case this part says 2 detected, and the next says 3
  // also-redact.
  if (!detected.isEmpty()) {
    parts.append(QString::number(detected.size()) + QStringLiteral(" detected PII merged into also-redact"));
  }
  parts.append(QString::number(also.size()) + QStringLiteral(" also-redact"));
  parts.append(QString::number(dont.size()) + QStringLiteral(" don't-redact"));
  show_status(QStringLiteral("Loaded \"") + name + QStringLiteral("\" \u2014 ") + parts.join(QStringLiteral(", ")) +
              QStringLiteral("."));
}

void MainWindow::load_lists_from_db() {
  LoadProfileDialog dialog(this);
  // Checked before exec(), so the user gets a status message instead of a dialog with nothing to
  // choose.
  if (dialog.is_empty()) {
    show_status(QStringLiteral("No saved lists found."));
    return;
  }
  // A dialog can be accepted with no name selected, so the name is tested before it is
  // dereferenced.
  if (dialog.exec() != QDialog::Accepted || !dialog.selected_name()) return;
  load_profile_by_name(*dialog.selected_name());
}

}  // namespace gui
