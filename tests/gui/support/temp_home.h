#pragma once

#include <QByteArray>
#include "support/processes.h"
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "gui/profiles/list_store.h"

namespace testsupport_gui {

// Tests whose home directory is a fresh temporary folder, so the list store's file is theirs.
class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    old_home_ = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home_.path()));
  }
  void TearDown() override { qputenv("HOME", old_home_); }

  QString db() const { return QDir(home_.path()).filePath(QStringLiteral(".sorvanix.db")); }

  // Runs the sqlite3 program on the store's file and returns what it printed.
  QString sqlite(const QString& sql) const {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {db(), sql});
    EXPECT_TRUE(testsupport::wait_for_end(p, std::chrono::milliseconds(10000)));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }

  QTemporaryDir home_;
  QByteArray old_home_;
};

}  // namespace testsupport_gui
