#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace redactor {

// Which texts a run redacts literally ("Also Redact" texts and texts detected in other files)
// and which it leaves alone ("Don't Redact" entries). The preview, Redact All and the batch
// worker all ask here, so what the preview marks is what the batch removes.
//
// Texts of the two lists are compared by their target key: white-space runs collapsed to one
// blank, none at either end, fully case-folded ("STRASSE" meets "Straße"). The key is never
// finer than the engine's exact "Don't Redact" test (lower-casing), so a text kept here is
// never dropped there.

QString target_key(const QString& text);

// The keys of a list's texts; an empty key (a blank text) is left out.
QSet<QString> target_keys(const QStringList& texts);

// The texts to redact literally: `candidates` in order, each without the white space at its
// edges, blank ones skipped, one per target key (the first spelling is kept), and none whose
// key is that of a `blocklist` entry.
QStringList redaction_targets(const QStringList& candidates, const QStringList& blocklist);

// Whether a text detected as `type_key` is whole enough to be searched for in other files:
// at least as many digits as the shortest value of a numeric type (nine for an SSN, thirteen
// for a card number, ...), and at least three characters for any type. A fragment (the
// "55" of an SSN split over three form fields) stays with the detection it came from.
bool carried_whole(const QString& type_key, const QString& text);

}  // namespace redactor
