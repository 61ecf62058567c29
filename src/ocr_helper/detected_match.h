#pragma once

#include <QList>
#include <QString>

namespace ocr_helper {

// One detected value as it travels from the engine to the window: the PII type key that
// decides its category, colour and chip shape ("" for a match of no type, such as a reserved
// label), the label it is shown with, and the matched text.
struct DetectedMatch {
  QString key;
  QString label;
  QString text;

  friend bool operator==(const DetectedMatch&, const DetectedMatch&) = default;
};
using DetectedMatches = QList<DetectedMatch>;

}  // namespace ocr_helper
