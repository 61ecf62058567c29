// The background scan of added files through the real helper: statuses, progress, distinct
// PII texts, the limit on text requests in flight, and files that always reach "done" when
// OCR fails, work is cancelled or the helper dies.

#include "gui/support/detection_service_fixtures.h"

#include "gui/detection/background_detection.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

using gui::BackgroundDetectionCoordinator;
using gui::DetectionProvider;
using servicetest::HelperChoice;
using servicetest::wait_for;
using Json = nlohmann::ordered_json;

namespace {

class CoordinatorTest : public ::testing::Test {
 protected:
  CoordinatorTest() {
    QObject::connect(&coordinator_, &BackgroundDetectionCoordinator::file_status_changed,
                     [this](const QString& path, const QString& status) {
                       events_ << QStringLiteral("status %1 %2").arg(QFileInfo(path).fileName(), status);
                       statuses_[path] = status;
                     });
    QObject::connect(&coordinator_, &BackgroundDetectionCoordinator::progress_changed, [this](int done, int total) {
      events_ << QStringLiteral("progress %1/%2").arg(done).arg(total);
    });
    QObject::connect(&coordinator_, &BackgroundDetectionCoordinator::pii_count_changed,
                     [this](const QString& path, int count) {
                       events_ << QStringLiteral("pii %1 %2").arg(QFileInfo(path).fileName()).arg(count);
                     });
  }
  ~CoordinatorTest() override { provider_.shutdown(); }

  bool all_done(const QStringList& paths, int timeout_ms = 120'000) {
    return wait_for(
        [&] {
          for (const QString& p : paths) {
            if (statuses_.value(p) != QLatin1String("done")) return false;
          }
          return true;
        },
        timeout_ms);
  }

  QTemporaryDir dir_;
  HelperChoice helper_;
  settings::Settings settings_ = [] {
    settings::Settings s;
    s.enabled_types = QStringList{QStringLiteral("ssn"), QStringLiteral("email"), QStringLiteral("name")};
    return s;
  }();
  QStringList blocklist_;
  DetectionProvider provider_;
  // Where a test has the coordinator put what it finds; it outlives the coordinator.
  workspace::Workspace work_;
  BackgroundDetectionCoordinator coordinator_{&provider_, [this] { return settings_; },
                                              [this](const QString&) { return blocklist_; }};
  QStringList events_;
  QHash<QString, QString> statuses_;
};

TEST_F(CoordinatorTest, FilesAreScannedInTurnWithStatusesAndProgress) {
  const QString unreadable = dir_.filePath(QStringLiteral("unreadable.pdf"));
  QFile file(unreadable);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a PDF");
  file.close();
  const QString good = servicetest::text_pdf(dir_.filePath(QStringLiteral("good.pdf")), 3);
  coordinator_.enqueue_files({unreadable, good});
  // The files are opened and counted off the window's thread: the call has reported nothing.
  EXPECT_TRUE(events_.isEmpty());
  EXPECT_FALSE(coordinator_.is_idle());
  EXPECT_EQ(coordinator_.page_count_for(good), std::nullopt);
  ASSERT_TRUE(wait_for([&] { return events_.size() >= 5; }, 30'000));
  EXPECT_EQ(events_.mid(0, 5), (QStringList{"status unreadable.pdf error", "status good.pdf pending", "pii good.pdf 0",
                                            "progress 1/2", "status good.pdf scanning"}));
  ASSERT_TRUE(all_done({good}));
  EXPECT_EQ(events_.last(), QStringLiteral("progress 2/2"));
  EXPECT_EQ(coordinator_.pii_count_for(good), 6);  // three SSNs, three e-mail addresses
  EXPECT_EQ(coordinator_.page_count_for(good), 3);
  EXPECT_EQ(coordinator_.page_count_for(unreadable), std::nullopt);
  EXPECT_TRUE(coordinator_.is_idle());

  coordinator_.enqueue_files({good});  // known already
  EXPECT_EQ(events_.last(), QStringLiteral("progress 2/2"));
  coordinator_.cancel_all();
  EXPECT_EQ(events_.last(), QStringLiteral("progress 0/0"));
  EXPECT_TRUE(coordinator_.is_idle());
  EXPECT_EQ(coordinator_.pii_count_for(good), 0);
}

// A file removed while its pages are being counted is forgotten: its count, when it comes,
// starts nothing; the files beside it are scanned as if it had never been added.
TEST_F(CoordinatorTest, AFileCancelledWhileItIsCountedIsNeverScanned) {
  const QString gone = servicetest::text_pdf(dir_.filePath(QStringLiteral("gone.pdf")), 2);
  const QString kept = servicetest::text_pdf(dir_.filePath(QStringLiteral("kept.pdf")), 1);
  coordinator_.enqueue_files({gone, kept});
  coordinator_.cancel_file(gone);
  ASSERT_TRUE(all_done({kept}));
  EXPECT_TRUE(coordinator_.is_idle());
  EXPECT_FALSE(events_.join(u'\n').contains(QStringLiteral("gone.pdf"))) << events_.join(u'\n').toStdString();
  EXPECT_EQ(events_.last(), QStringLiteral("progress 1/1"));
  EXPECT_EQ(coordinator_.page_count_for(gone), std::nullopt);
}

TEST_F(CoordinatorTest, AtMostEightTextRequestsAreInFlight) {
  const QString big = servicetest::text_pdf(dir_.filePath(QStringLiteral("big.pdf")), 30);
  int most = 0;
  QObject::connect(&provider_, &DetectionProvider::text_detect_status,
                   [&](const QString&) { most = std::max(most, provider_.pending_text_requests()); });
  coordinator_.enqueue_files({big});
  ASSERT_TRUE(all_done({big}));
  EXPECT_EQ(most, BackgroundDetectionCoordinator::MAX_TEXT_REQUESTS);
  EXPECT_EQ(coordinator_.pii_count_for(big), 60);
}

TEST_F(CoordinatorTest, AScannedPageTakesOneOcrRouteRequest) {
  const QString mixed = servicetest::mixed_pdf(dir_.filePath(QStringLiteral("mixed.pdf")));
  int ocr_started = 0;
  QObject::connect(&provider_, &DetectionProvider::ocr_started, [&] { ++ocr_started; });
  coordinator_.enqueue_files({mixed});
  ASSERT_TRUE(all_done({mixed}));
  EXPECT_EQ(ocr_started, 1);
  EXPECT_GE(coordinator_.pii_count_for(mixed), 2);  // the e-mail address and the scan's SSN
}

TEST_F(CoordinatorTest, DistinctTextsAreCountedOnceAcrossCaseAndSpaces) {
  const QString pdf = servicetest::text_pdf(dir_.filePath(QStringLiteral("two.pdf")), 2);
  coordinator_.set_detection_sink(&work_);
  QSignalSpy counted(&coordinator_, &BackgroundDetectionCoordinator::file_status_changed);
  coordinator_.enqueue_files({pdf});
  // The pages are counted and requested; no event has been handled since, so results for
  // both pages arrive before the helper's: the first result finishes a page.
  ASSERT_TRUE(counted.wait(30'000));
  for (const auto& [page, text] : {std::pair{0, QStringLiteral("John Smith")}, std::pair{1, QStringLiteral(" JOHN SMITH ")}}) {
    auto result = std::make_shared<gui::DetectionResult>();
    result->pdf_path = pdf;
    result->page_num = page;
    result->matches = {{QStringLiteral("name"), QStringLiteral("Name"), text},
                       {QString(), QStringLiteral("Other"), QStringLiteral("  ")}};
    emit provider_.detection_ready(result);
  }
  EXPECT_EQ(statuses_.value(pdf), QStringLiteral("done"));
  EXPECT_EQ(coordinator_.pii_count_for(pdf), 1);
  // Each finished page's matches reach the workspace, under the file they were found in.
  ASSERT_EQ(work_.detected_matches().size(), 1);
  EXPECT_EQ(work_.detected_files().value(QStringLiteral("john smith")), QSet<QString>{QStringLiteral("two.pdf")});
  servicetest::spin(300);  // the helper's own results are ignored
  EXPECT_EQ(coordinator_.pii_count_for(pdf), 1);
}

// A file's count follows the types switched on and the "Don't Redact" list: what its scan found
// is counted again, and only a type its scan did not look for has it scanned again.
TEST_F(CoordinatorTest, CountsFollowTheTypesAndTheListWithoutScanningAgainWhatTheScanFound) {
  const QString pdf = servicetest::text_pdf(dir_.filePath(QStringLiteral("three.pdf")), 3);
  coordinator_.enqueue_files({pdf});
  ASSERT_TRUE(all_done({pdf}));
  ASSERT_EQ(coordinator_.pii_count_for(pdf), 6);  // three SSNs, three e-mail addresses
  const auto scans = [&] { return events_.count(QStringLiteral("status three.pdf scanning")); };
  ASSERT_EQ(scans(), 1);

  settings_.enabled_types = QStringList{QStringLiteral("email"), QStringLiteral("name")};
  coordinator_.refresh();
  EXPECT_EQ(coordinator_.pii_count_for(pdf), 3);
  EXPECT_EQ(events_.last(), QStringLiteral("pii three.pdf 3"));
  EXPECT_TRUE(coordinator_.is_idle());
  settings_.enabled_types = QStringList{QStringLiteral("ssn"), QStringLiteral("email"), QStringLiteral("name")};
  coordinator_.refresh();
  EXPECT_EQ(coordinator_.pii_count_for(pdf), 6);
  EXPECT_TRUE(coordinator_.is_idle());

  blocklist_ = QStringList{QStringLiteral("person0@example.com")};
  coordinator_.refresh();
  EXPECT_EQ(coordinator_.pii_count_for(pdf), 5);
  blocklist_.clear();
  coordinator_.refresh();
  EXPECT_EQ(coordinator_.pii_count_for(pdf), 6);
  EXPECT_EQ(scans(), 1);

  // A type the scan did not look for: the file is scanned again, from a count of 0.
  settings_.enabled_types =
      QStringList{QStringLiteral("ssn"), QStringLiteral("email"), QStringLiteral("name"), QStringLiteral("phone")};
  statuses_.clear();
  coordinator_.refresh();
  EXPECT_FALSE(coordinator_.is_idle());
  EXPECT_EQ(coordinator_.pii_count_for(pdf), 0);
  ASSERT_TRUE(all_done({pdf}));
  EXPECT_EQ(scans(), 2);
  EXPECT_EQ(coordinator_.pii_count_for(pdf), 6);
  EXPECT_TRUE(coordinator_.is_idle());
}

// Files whose text pages are all answered wait for their recognitions without holding up
// the files after them: their scans are recognised side by side while the later files are read.
TEST_F(CoordinatorTest, FilesWaitingOnlyForRecognitionsLetTheNextFilesBeScanned) {
  QStringList scans;
  for (int i = 0; i < 3; ++i) {
    scans << servicetest::scanned_pdf(dir_.filePath(QStringLiteral("scan%1.pdf").arg(i)), 1);
  }
  const QString text = servicetest::text_pdf(dir_.filePath(QStringLiteral("text.pdf")), 2);
  coordinator_.enqueue_files(scans + QStringList{text});
  ASSERT_TRUE(all_done(scans + QStringList{text}, 180'000)) << events_.join(QLatin1Char('\n')).toStdString();
  const qsizetype text_done = events_.indexOf(QStringLiteral("status text.pdf done"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(events_.indexOf(QStringLiteral("status scan%1.pdf scanning").arg(i)), text_done);
    EXPECT_GE(coordinator_.pii_count_for(scans[i]), 1);
  }
  EXPECT_LT(text_done, events_.indexOf(QStringLiteral("status scan0.pdf done")))
      << events_.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(coordinator_.is_idle());
  EXPECT_EQ(events_.last(), QStringLiteral("progress 4/4"));
}

enum class Trouble { UnknownOcrLanguage, CancelOfTheProvider, CancelOfAnotherFile, HelperKilled };

class ScanUnderTrouble : public CoordinatorTest, public ::testing::WithParamInterface<Trouble> {};

TEST_P(ScanUnderTrouble, EveryFileStillFinishes) {
  const Trouble trouble = GetParam();
  if (trouble == Trouble::UnknownOcrLanguage) settings_.ocr_language = QStringLiteral("zzz");
  const QString scan = servicetest::scanned_pdf(dir_.filePath(QStringLiteral("scan.pdf")), 2);
  const QString text = servicetest::text_pdf(dir_.filePath(QStringLiteral("text.pdf")), 2);
  const QString other = servicetest::text_pdf(dir_.filePath(QStringLiteral("other.pdf")), 1);
  coordinator_.enqueue_files({scan, text, other});
  // Wait until the scan's pages are on the OCR route, then make trouble. Before that each
  // scan page's text detection recognises the page's image, which a loaded machine makes slow.
  ASSERT_TRUE(wait_for([&] { return provider_.client().get_status().first.has_value(); }, 180'000));
  switch (trouble) {
    case Trouble::UnknownOcrLanguage:
      break;
    case Trouble::CancelOfTheProvider:
      provider_.cancel();
      break;
    case Trouble::CancelOfAnotherFile:
      coordinator_.cancel_file(other);
      break;
    case Trouble::HelperKilled: {
      const qint64 pid = provider_.client().helper_pid();
      ASSERT_GT(pid, 0);
      ::kill(-static_cast<pid_t>(pid), SIGKILL);
      break;
    }
  }
  // A scan that cannot be recognised ends in error, never as a file without PII.
  const bool unreadable = trouble == Trouble::UnknownOcrLanguage;
  QStringList expected{text};
  if (!unreadable) expected << scan;
  if (trouble != Trouble::CancelOfAnotherFile) expected << other;
  ASSERT_TRUE(all_done(expected, 180'000)) << events_.join(QLatin1Char('\n')).toStdString();
  if (unreadable) {
    ASSERT_TRUE(wait_for([&] { return statuses_.value(scan) == QLatin1String("error"); }, 180'000))
        << events_.join(QLatin1Char('\n')).toStdString();
  }
  EXPECT_TRUE(coordinator_.is_idle());
  if (unreadable) {
    EXPECT_EQ(coordinator_.pii_count_for(scan), 0);
    EXPECT_TRUE(coordinator_.error_for(scan).startsWith(QStringLiteral("Detection failed on page 1: ")))
        << coordinator_.error_for(scan).toStdString();
    EXPECT_TRUE(coordinator_.error_for(scan).endsWith(QStringLiteral(" (and 1 more page)")));
  } else {
    EXPECT_GE(coordinator_.pii_count_for(scan), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Troubles, ScanUnderTrouble,
                         ::testing::Values(Trouble::UnknownOcrLanguage, Trouble::CancelOfTheProvider,
                                           Trouble::CancelOfAnotherFile, Trouble::HelperKilled));

}  // namespace
