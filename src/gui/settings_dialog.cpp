#include "gui/settings_dialog.h"

#include <QHash>

#include "redactor/patterns.h"

namespace gui {
namespace {

// The labels of the type switches in the review panel, where they differ from the engine's.
constexpr std::pair<const char*, const char*> SWITCH_LABELS[] = {
    {"ssn", "SSN"},
    {"masked_ssn", "Masked SSN"},
    {"ein", "EIN"},
    {"phone", "Phone"},
    {"email", "Email"},
    {"dob", "Date of Birth"},
    {"credit_card", "Credit Card"},
    {"routing_number", "Routing Number"},
    {"account_number", "Account Number"},
    {"passport", "Passport"},
    {"dln", "Driver License"},
    {"name", "Names"},
    {"address", "Addresses"},
    {"itin", "ITIN"},
    {"ptin", "PTIN"},
    {"a_number", "Alien Number"},
    {"uscis_receipt", "USCIS Receipt"},
};

// Built once: the engine's labels first, then the switch labels, then "Driver's License";
// a label already present keeps its key.
const QHash<QString, QString>& label_table() {
  static const QHash<QString, QString> table = [] {
    QHash<QString, QString> out;
    for (const auto& [key, label] : redactor::LABEL_NAMES()) out.insert(label, key);
    for (const auto& [key, label] : SWITCH_LABELS) {
      const QString text = QString::fromUtf8(label);
      if (!out.contains(text)) out.insert(text, QString::fromLatin1(key));
    }
    if (!out.contains(QStringLiteral("Driver's License"))) out.insert(QStringLiteral("Driver's License"), QStringLiteral("dln"));
    return out;
  }();
  return table;
}

}  // namespace

QString label_to_key(const QString& label) { return label_table().value(label); }

}  // namespace gui
