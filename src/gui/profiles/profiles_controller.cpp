/*
 * Runs the profile commands and remembers which profile the current lists came from. Loading goes
 * from the store through apply_profile() into the workspace; saving goes from the lists and
 * detected matches through a dialog to the store. active_snapshot_ names the profile last loaded
 * and snapshot_dirty_ records edits since then, and both decide whether closing the window needs a
 * question. The flag is cleared by a load and by a successful write under the loaded name.
 */
#include "gui/profiles/profiles_controller.h"

#include <QLoggingCategory>
#include <QMenu>
#include <QSet>
#include <QToolButton>

#include "gui/profiles/list_store.h"
#include "gui/profiles/load_profile_dialog.h"
#include "gui/profiles/manage_profiles_dialog.h"
#include "gui/profiles/profile_dialog.h"
#include "gui/review/redaction_lists.h"
#include "gui/widgets/native_dialog.h"
#include "gui/widgets/text_utils.h"
#include "textutil/text.h"
#include "workspace/workspace.h"

Q_LOGGING_CATEGORY(lcProfiles, "gui.profiles")

namespace gui {

ProfilesController::ProfilesController(workspace::Workspace& work, RedactionListManager& lists,
                                       QToolButton* profiles_btn, StatusLine status,
                                       std::function<void()> refresh_preview, QWidget* window)
    : QObject(window),
      workspace_(work),
      lists_(lists),
      profiles_btn_(profiles_btn),
      status_(std::move(status)),
      refresh_preview_(std::move(refresh_preview)),
      window_(window) {}

// Edits made while no profile is loaded are not recorded, since there is nothing to update at
// closing.
void ProfilesController::note_lists_changed() {
  if (active_snapshot_) snapshot_dirty_ = true;
}

bool ProfilesController::offer_update_before_close() {
  if (!active_snapshot_ || active_snapshot_->isEmpty() || !snapshot_dirty_) return true;
  const QString name = *active_snapshot_;
  const auto answer = dialogs().message(
      window_, QMessageBox::Question, QStringLiteral("Unsaved Changes"),
      QStringLiteral("You loaded the list \"") + name + QStringLiteral("\" and made changes.\n\nUpdate \"") + name +
          QStringLiteral("\" with the current lists before closing?"),
      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer == QMessageBox::Cancel) return false;
  // No lets the window close and gives up the changes; the flag stays set.
  if (answer != QMessageBox::Yes) return true;
  const QStringList also = *lists_.manual_texts();
  const QStringList dont = *lists_.blocklist();
  // The empty fourth argument is the detected list. apply_profile() merged those texts into "Also
  // Redact", so they are written back there: a profile of 2 detected and 3 other also-redact texts
  // returns as 5 also-redact and no detected ones.
  try {
    // The profile keeps the replacement texts of its lists, filtered as a save does.
    save_named_list(name, also, dont, {}, workspace_.replacements_for({also, dont}));
  } catch (const std::exception& e) {
    const QString reason = QString::fromUtf8(e.what());
    qCWarning(lcProfiles).noquote() << "The profile" << name << "could not be updated:" << reason;
    dialogs().message(window_, QMessageBox::Critical, QStringLiteral("Profile Not Saved"),
                      QStringLiteral("The profile \"") + name + QStringLiteral("\" could not be updated: ") + reason +
                          QStringLiteral("\n\nThe window stays open so that nothing is lost."));
    // snapshot_dirty_ is still set here, so the next attempt to close asks again.
    return false;
  }
  snapshot_dirty_ = false;
  return true;
}

QMenu* ProfilesController::build_profiles_menu() {
  auto* menu = new QMenu(window_);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  connect(menu->addAction(QStringLiteral("Save as new profile\u2026")), &QAction::triggered, this,
          [this] { status_.guarded("save_profile", [this] { save_lists_to_db(); }); });
  connect(menu->addAction(QStringLiteral("Manage Profiles\u2026")), &QAction::triggered, this,
          [this] { status_.guarded("manage_profiles", [this] { open_manage_profiles(); }); });
  menu->addSeparator();
  // Read on each build, so profiles saved or deleted since the last menu are accounted for.
  const QStringList names = get_saved_names();
  for (const QString& name : names) {
    // The action fires after this function has returned, so the outer lambda holds its own copy of
    // the name. literal_label() only shapes what is shown; loading uses the stored name.
    connect(menu->addAction(literal_label(name)), &QAction::triggered, this,
            [this, name] { status_.guarded("load_profile", [&] { load_profile_by_name(name); }); });
  }
  if (names.isEmpty()) menu->addAction(QStringLiteral("No saved profiles"))->setEnabled(false);
  return menu;
}

void ProfilesController::show_profiles_menu() {
  QMenu* menu = build_profiles_menu();
  menu->exec(profiles_btn_->mapToGlobal(profiles_btn_->rect().bottomLeft()));
  menu->close();
}

void ProfilesController::save_lists_to_db() {
  // Copies, so the dialog, the saved selection and the counts rest on the same lists however long
  // the dialog stays open.
  const QStringList also = *lists_.manual_texts();
  const QStringList dont = *lists_.blocklist();
  QList<std::pair<QString, QString>> detected;
  detected.reserve(workspace_.detected_matches().size());
  for (const auto& [key, match] : workspace_.detected_matches()) detected.append({match.label, match.text});
  if (also.isEmpty() && dont.isEmpty() && detected.isEmpty()) {
    status_.show(QStringLiteral("Nothing to save \u2014 no detected or custom items."), 0);
    return;
  }
  ProfileSaveDialog dialog(detected, also, dont, workspace_.replacements(), window_);
  if (dialog.exec() != QDialog::Accepted) return;
  const QString name = dialog.profile_name();
  if (name.isEmpty()) {
    status_.show(QStringLiteral("Profile name cannot be empty."), 0);
    return;
  }
  // The match is exact, so "client a" does not ask about "Client A". The dialog has already closed
  // by now: answering No ends the command and the ticks made in it are lost.
  if (get_saved_names().contains(name)) {
    const auto answer = dialogs().message(
        window_, QMessageBox::Question, QStringLiteral("Overwrite?"),
        QStringLiteral("A profile named \"") + name + QStringLiteral("\" already exists.\nOverwrite it?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
  }
  // The dialog object outlives exec(), so its boxes can still be read. Only ticked texts are
  // passed on, and replacements are requested for those texts alone.
  const QStringList sel_detected = dialog.selected_detected();
  const QStringList sel_also = dialog.selected_also_redact();
  const QStringList sel_dont = dialog.selected_dont_redact();
  save_named_list(name, sel_also, sel_dont, sel_detected,
                  workspace_.replacements_for({sel_detected, sel_also, sel_dont}));
  // With no profile loaded the empty optional equals no name and nothing happens. Saving under
  // another name leaves the loaded profile and its flag as they were.
  if (active_snapshot_ == name) snapshot_dirty_ = false;
  // For 3 detected, 2 also-redact and 1 don't-redact texts the line says 6 items. A text ticked in
  // two sections counts twice.
  const qsizetype total = sel_detected.size() + sel_also.size() + sel_dont.size();
  status_.show(QStringLiteral("Saved profile \"") + name + QStringLiteral("\" (") + QString::number(total) +
              QStringLiteral(" items: ") + QString::number(sel_detected.size()) + QStringLiteral(" detected, ") +
              QString::number(sel_also.size()) + QStringLiteral(" also-redact, ") + QString::number(sel_dont.size()) +
              QStringLiteral(" don't-redact)."), 0);
}

void ProfilesController::open_manage_profiles() {
  ManageProfilesDialog dialog(window_);
  // active_snapshot_ is not touched here, whatever is deleted in the dialog.
  dialog.exec();
}

void ProfilesController::load_profile_by_name(const QString& name) {
  QStringList set_aside;
  // Reading comes first, so a load that throws leaves the lists and the active profile unchanged.
  const ListSnapshot profile = load_named_list(name, &set_aside);
  apply_profile(name, profile.also_redact, profile.dont_redact, profile.detected_pii, profile.replacements);
  // Shown after apply_profile() so that its "Loaded" line does not replace this message.
  if (!set_aside.isEmpty()) status_.show(set_aside_message(set_aside), 0);
}

void ProfilesController::apply_profile(const QString& name, QStringList also, const QStringList& dont,
                               const QStringList& detected, const workspace::Replacements& replacements) {
  // Appends detected texts not yet present, by exact comparison: also [A, B] with detected [B, C,
  // C] becomes [A, B, C]. Inserting into the set as well catches repeats within the detected list.
  QSet<QString> seen(also.begin(), also.end());
  for (const QString& text : detected) {
    if (seen.contains(text)) continue;
    also.append(text);
    seen.insert(text);
  }
  // One step of the history, so that Undo gives back the lists and replacement texts the
  // profile replaced, and nothing older. The preview is handed the merged replacement texts
  // too (the workspace tells every part that shows them), so its pages show them without
  // waiting for the next replacement edit.
  workspace_.replace_lists(QStringLiteral("Load profile '") + name + QStringLiteral("'"), also, dont, replacements);
  // Set after the lists are replaced, so a note_lists_changed() call made during the replacement
  // cannot leave the fresh profile marked as changed.
  active_snapshot_ = name;
  snapshot_dirty_ = false;
  refresh_preview_();

  QStringList parts;
  if (!detected.isEmpty()) {
    // This counts the profile's detected texts, including those already in the list, while the
    // also-redact count below is taken after merging. The [A, B] and [B, C, C] case reports 3 and
    // 3.
    parts.append(QString::number(detected.size()) + QStringLiteral(" detected PII merged into also-redact"));
  }
  parts.append(QString::number(also.size()) + QStringLiteral(" also-redact"));
  parts.append(QString::number(dont.size()) + QStringLiteral(" don't-redact"));
  status_.show(QStringLiteral("Loaded \"") + name + QStringLiteral("\" \u2014 ") + parts.join(QStringLiteral(", ")) +
              QStringLiteral("."), 0);
}

void ProfilesController::load_lists_from_db() {
  LoadProfileDialog dialog(window_);
  if (dialog.is_empty()) {
    status_.show(QStringLiteral("No saved lists found."), 0);
    return;
  }
  // An accepted dialog may still have no selection, and the optional must hold a name before it is
  // dereferenced below.
  if (dialog.exec() != QDialog::Accepted || !dialog.selected_name()) return;
  load_profile_by_name(*dialog.selected_name());
}

}  // namespace gui
