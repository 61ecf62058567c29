/*
 * Turns the audit records and failures of a finished batch into a summary dialog. The constructor
 * does all the building in one pass: build_ui groups the matches by label, writes the headline,
 * lets build_problems add failures and warnings, then has build_section make a collapsible list
 * for each label. The headline total and the section counts come from the same loop, so they
 * agree. Sensitive values are shortened by mask_text, which works on the type key and not on the
 * label. After construction the content stays fixed; only the folder button still uses stored
 * data.
 */
#include "gui/batch/completion_dialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/widgets/collapsible_group_box.h"
#include "gui/style/constants.h"
#include "gui/widgets/native_dialog.h"
#include "gui/batch/report_entries.h"
#include "textutil/text.h"

namespace gui {
namespace {

using redactor::CUSTOM_LABEL;
using redactor::RECT_LABEL;

// Gives the first sort key for sections: 0 for detection labels, 1 for custom text, 2 for
// rectangles. A label unknown here counts as a detection and so sorts to the front.
int label_group(const QString& label) {
  if (label == CUSTOM_LABEL) return 1;
  if (label == RECT_LABEL) return 2;
  return 0;
}

// Separators are dropped before counting, so "123-45-6789" gives "6789". With fewer than four
// digits right(4) returns all of them, so the caller must look at `enough` before showing the
// result; otherwise a short value would appear whole.
QString last_four_digits(const QString& text, bool* enough) {
  QString digits;
  for (const QChar ch : text) {
    if (ch >= u'0' && ch <= u'9') digits.append(ch);
  }
  *enough = digits.size() >= 4;
  return digits.right(4);
}

}  // namespace

// The type key must match exactly, including case; anything else falls through to the unmasked
// text. For "ssn", "123-45-6789" becomes "***-**-6789", while "12" becomes "***-**-****", so a
// fragment too short to mask is not shown at all.
QString mask_text(const QString& type_key, const QString& text) {
  bool enough = false;
  if (type_key == QLatin1String("ssn") || type_key == QLatin1String("masked_ssn")) {
    const QString last = last_four_digits(text, &enough);
    return QStringLiteral("***-**-") + (enough ? last : QStringLiteral("****"));
  }
  if (type_key == QLatin1String("credit_card")) {
    const QString last = last_four_digits(text, &enough);
    return QStringLiteral("****-****-****-") + (enough ? last : QStringLiteral("****"));
  }
  return text;
}

QString completion_dialog_style() {
  return QStringLiteral("QDialog { background: ") + c(QStringLiteral("surface_card")) + QStringLiteral("; }");
}

// Only output_dir_ is kept for later, for the button; the lists are read while the widgets are
// built and are not stored.
RedactionCompleteDialog::RedactionCompleteDialog(const QList<redactor::AuditResult>& audit_results,
                                                 const QList<FileError>& errors, const QString& output_dir,
                                                 QWidget* parent)
    : QDialog(parent), output_dir_(output_dir) {
  setWindowTitle(QStringLiteral("Redaction Complete"));
  setMinimumWidth(480);
  setStyleSheet(completion_dialog_style());
  build_ui(audit_results, errors);
}

QString RedactionCompleteDialog::headline() const { return headline_->text(); }

// problems_ stays null when build_problems found nothing to list, hence the test.
QString RedactionCompleteDialog::problems_text() const { return problems_ != nullptr ? problems_->text() : QString(); }

// Collects all lines first and creates the label only if there are some, so a clean batch gets no
// empty scroll area. Failures come before warnings, each block under its own heading.
void RedactionCompleteDialog::build_problems(QVBoxLayout* layout, const QList<redactor::AuditResult>& results,
                                             const QList<FileError>& errors) {
  QStringList lines;
  if (!errors.isEmpty()) {
    lines << textutil::counted(errors.size(), QStringLiteral("file")) + QStringLiteral(" failed and were not redacted:");
    for (const auto& [path, message] : errors) {
      lines << QStringLiteral("\u2022 ") + QFileInfo(path).fileName() + QStringLiteral(" \u2014 ") + message;
    }
  }
  // Kept apart from `lines` so that the heading is added only when at least one written file has
  // warnings.
  QStringList warned;
  for (const redactor::AuditResult& result : results) {
    const QStringList warnings = result_warnings(result);
    if (warnings.isEmpty()) continue;
    warned << QStringLiteral("\u2022 ") + QFileInfo(result.input_file).fileName() + u':';
    for (const QString& warning : warnings) warned << QStringLiteral("    ") + warning;
  }
  if (!warned.isEmpty()) {
    // The blank line separates the two blocks, so it is needed only when failures were listed
    // above.
    if (!lines.isEmpty()) lines << QString();
    lines << QStringLiteral("Check these files before sharing them:") << warned;
  }
  if (lines.isEmpty()) return;
  problems_ = new QLabel();
  problems_->setObjectName(QStringLiteral("completionProblems"));
  // File names and messages may contain characters such as "<" that a label could otherwise take
  // for rich text.
  problems_->setTextFormat(Qt::PlainText);
  problems_->setWordWrap(true);
  problems_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  problems_->setText(lines.join(u'\n'));
  problems_->setStyleSheet(QStringLiteral("color: ") + c(QStringLiteral("error_text")) + QStringLiteral("; font-size: ") +
                           FONT_BODY + u';');
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(200);
  // The label was created without a parent; the scroll area takes ownership of it here.
  scroll->setWidget(problems_);
  layout->addWidget(scroll);
}

void RedactionCompleteDialog::build_ui(const QList<redactor::AuditResult>& results, const QList<FileError>& errors) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->setContentsMargins(24, 20, 24, 20);

  // Rows by label, labels in the order of their first appearance; one row per match.
  QStringList labels;
  // A hash has no dependable order, so `labels` holds the order and `rows` only the content. Each
  // label enters `labels` once, when its first match is met.
  QHash<QString, QList<Row>> rows;
  qsizetype total = 0;
  // Computed over the whole batch before the loop, because shown_text needs it for each match,
  // whichever file the match is in.
  const DetectedTypes types = detected_types(results);
  for (const redactor::AuditResult& result : results) {
    const QString file_name = QFileInfo(result.input_file).fileName();
    for (const redactor::RedactionMatch& match : counted_matches(result)) {
      if (!rows.contains(match.label)) labels.append(match.label);
      rows[match.label].append(Row(shown_text(match, types), match.page, file_name));
      // Counts exactly the rows appended, so total is zero only when `labels` is empty too.
      ++total;
    }
  }

  // A batch with failed files never reads as done.
  const QString files = errors.isEmpty()
                            ? QStringLiteral("Done \u2014 ") + textutil::counted(results.size(), QStringLiteral("file"))
                            : QString::number(results.size()) + QStringLiteral(" of ") +
                                  textutil::counted(results.size() + errors.size(), QStringLiteral("file")) +
                                  QStringLiteral(" redacted, ") + QString::number(errors.size()) +
                                  QStringLiteral(" failed \u2014 ");
  // The failure wording already ends in a dash, so the comma is added only for a batch without
  // errors. With 2 written files and 1 failed one the text counts 2 of 3 redacted and 1 failed,
  // then the redactions.
  headline_ = new QLabel(files + (errors.isEmpty() ? QStringLiteral(", ") : QString()) +
                             textutil::counted(total, QStringLiteral("redaction")) + u'.',
                         this);
  headline_->setStyleSheet(QStringLiteral("font-size: ") + FONT_HEADER + QStringLiteral("; font-weight: bold; color: ") +
                           c(QStringLiteral("text_primary")) + u';');
  layout->addWidget(headline_);

  auto* reassurance = new QLabel(QStringLiteral("Processed locally. Nothing was uploaded."), this);
  reassurance->setStyleSheet(QStringLiteral("color: ") + c(QStringLiteral("text_muted")) +
                             QStringLiteral("; font-family: ") + FONT_FAMILY_MONO + QStringLiteral("; font-size: ") +
                             FONT_LABEL + u';');
  layout->addWidget(reassurance);
  // Placed above the sections so that failures and warnings are seen before the details.
  build_problems(layout, results, errors);

  if (total > 0) {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(350);
    auto* details = new QWidget();
    auto* details_layout = new QVBoxLayout(details);
    details_layout->setSpacing(6);
    details_layout->setContentsMargins(0, 0, 0, 0);
    // Detection labels first, the larger first; then the user's own texts, then rectangles.
    std::stable_sort(labels.begin(), labels.end(), [&](const QString& a, const QString& b) {
      // Pairs compare by group first, then by negated size, which puts larger sections first.
      // Detections with 3 and 5 rows and custom text with 9 give (0,-3), (0,-5) and (1,-9), so the
      // order is 5, 3, 9. The sort is stable, so equal keys keep their order of first appearance.
      return std::pair(label_group(a), -rows[a].size()) < std::pair(label_group(b), -rows[b].size());
    });
    for (const QString& label : labels) {
      CollapsibleGroupBox* section =
          build_section(target_name(label), static_cast<int>(rows[label].size()), rows[label]);
      sections_.append(section);
      details_layout->addWidget(section);
    }
    // Takes up the spare height, so that collapsed sections stay packed at the top.
    details_layout->addStretch();
    scroll->setWidget(details);
    layout->addWidget(scroll);
  } else {
    auto* none = new QLabel(QStringLiteral("No redactions were applied."), this);
    none->setStyleSheet(QStringLiteral("color: ") + c(QStringLiteral("text_muted")) + QStringLiteral("; font-size: ") +
                        FONT_BODY + u';');
    layout->addWidget(none);
  }

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* open = new QPushButton(QStringLiteral("Open Output Folder"), this);
  open->setStyleSheet(secondary_btn_style());
  // Push buttons in a dialog are auto-default unless told otherwise; turning that off keeps Enter
  // on OK even when this button has the focus.
  open->setAutoDefault(false);
  connect(open, &QPushButton::clicked, this, &RedactionCompleteDialog::open_folder);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setStyleSheet(primary_btn_style());
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(open);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
}

// Returns the section without a parent; adding it to the details layout in build_ui gives it one.
// `count` only feeds the title and must equal the number of rows.
CollapsibleGroupBox* RedactionCompleteDialog::build_section(const QString& title, int count,
                                                            const QList<Row>& rows) {
  auto* section = new CollapsibleGroupBox(title + QStringLiteral(" (") + QString::number(count) + u')');
  section->set_expanded(false);
  QVBoxLayout* content = section->content_layout();
  content->setSpacing(2);
  content->setContentsMargins(16, 4, 4, 4);
  const QString style = QStringLiteral("font-size: ") + FONT_SMALL + QStringLiteral("; color: ") +
                        c(QStringLiteral("text_secondary")) + QStringLiteral("; padding: 1px 0;");
  for (const auto& [text, page, file_name] : rows) {
    auto* label = new QLabel(section);
    // The text can come from the redacted document itself, so it must not be read as markup.
    label->setTextFormat(Qt::PlainText);
    // Pages are stored from 0 and shown from 1: page 0 reads "p.1".
    label->setText(text + QStringLiteral("  \u2014 p.") + QString::number(page + 1) + QStringLiteral(", ") + file_name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(false);
    label->setStyleSheet(style);
    content->addWidget(label);
  }
  return section;
}

void RedactionCompleteDialog::open_folder() {
  // With no output folder known, the click does nothing.
  if (output_dir_.isEmpty()) return;
  dialogs().open_folder(output_dir_);
}

}  // namespace gui
