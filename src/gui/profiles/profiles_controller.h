#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "gui/widgets/status_line.h"
#include "workspace/replacements.h"

class QMenu;
class QToolButton;
class QWidget;

namespace workspace {
class Workspace;
}

namespace gui {

class RedactionListManager;

// Profiles: the "Profiles ▾" menu, saving the lists as a named profile, the profile manager,
// loading a profile into the lists, and the offer to update a loaded profile that was changed
// before the window closes. Window thread only.
class ProfilesController : public QObject {
  Q_OBJECT

 public:
  // `refresh_preview` hands the loaded lists to the preview and marks its pages again.
  ProfilesController(workspace::Workspace& work, RedactionListManager& lists, QToolButton* profiles_btn,
                     StatusLine status, std::function<void()> refresh_preview, QWidget* window);

  // The "Profiles ▾" menu as it would pop up: two commands, a separator, then the profiles,
  // most recently saved first (or a disabled "No saved profiles"). Deleted when closed.
  QMenu* build_profiles_menu();
  void show_profiles_menu();
  void save_lists_to_db();
  void open_manage_profiles();
  void load_profile_by_name(const QString& name);
  // Puts a profile into the lists: its detected texts join "Also Redact", its replacement
  // texts are merged into the current ones. Not saved; one undo step ("Load profile 'name'").
  void apply_profile(const QString& name, QStringList also, const QStringList& dont, const QStringList& detected,
                     const workspace::Replacements& replacements);
  void load_lists_from_db();

  // The lists were edited: a loaded profile now differs from them.
  void note_lists_changed();
  // Before the window closes: asks whether a loaded, changed profile is to be updated, and
  // does so. False when the window is to stay open (the person cancelled, or the update
  // failed and said why).
  bool offer_update_before_close();

  // The profile last loaded, and whether the lists changed since.
  const std::optional<QString>& active_snapshot() const { return active_snapshot_; }
  bool snapshot_dirty() const { return snapshot_dirty_; }

 private:
  workspace::Workspace& workspace_;
  RedactionListManager& lists_;
  QToolButton* const profiles_btn_;
  const StatusLine status_;
  const std::function<void()> refresh_preview_;
  QWidget* const window_;
  std::optional<QString> active_snapshot_;
  bool snapshot_dirty_ = false;
};

}  // namespace gui
