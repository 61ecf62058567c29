#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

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

// redaction_targets() a candidate at a time, for callers that keep the keys of many texts
// (thousands of detections) and would otherwise work them out again on every change.
class RedactionTargets {
 public:
  explicit RedactionTargets(const QStringList& blocklist);
  // Takes `raw` as redaction_targets() takes each candidate.
  void add(const QString& raw);
  // Takes `text`, which has no white space at its edges, whose target_key() is `key`: the same
  // as add(text), without working the key out.
  void add_keyed(const QString& text, const QString& key);
  void reserve(qsizetype more);
  QStringList take() { return std::move(out_); }

 private:
  QSet<QString> seen_;  // an excluded key counts as met already
  QStringList out_;
};

// Whether a text detected as `type_key` is carried whole to the other files, where it is
// searched for as it stands. This one test decides for the preview's marks, the background
// scan's detections that the preview takes over and Redact All's detection pass, so each of
// them carries the same texts. A find stays with the file it came from when:
//   - it holds fewer digits than the shortest value of its numeric type (nine for an SSN,
//     thirteen for a card number, ...) or fewer than three characters: a fragment (the "55"
//     of an SSN split over three form fields) would remove the same digits wherever they
//     stand;
//   - it runs over a line break and its type is one of the program's own, whose values stand
//     on one line: the year of a date caught with the address under it would take the year
//     out of every date of the same form;
//   - it is made of titles alone ("Prof. Dr"), which would leave the names beside them;
//   - it is made of the words of printed labels alone ("Social", "Last Name"), read beside
//     another label.
bool carried_whole(const QString& type_key, const QString& text);

}  // namespace redactor
