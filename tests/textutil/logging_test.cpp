/*
 * Checks the log line format for four message types, then the default level of a category and how
 * a prefix setting lowers it.
 */
#include "textutil/logging.h"

#include <gtest/gtest.h>

TEST(Logging, LineIsNameLevelAndMessage) {
  struct Case {
    QtMsgType type;
    const char* expected;
  };
  const Case cases[] = {
      {QtDebugMsg, "redactor.engine DEBUG: hello"},
      {QtInfoMsg, "redactor.engine INFO: hello"},
      {QtWarningMsg, "redactor.engine WARNING: hello"},
      {QtCriticalMsg, "redactor.engine ERROR: hello"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textutil::format_log_line(c.type, "redactor.engine", QStringLiteral("hello")), QString::fromUtf8(c.expected));
  }
}

Q_LOGGING_CATEGORY(lcTestModule, "sablepage.test_module")

TEST(Logging, ProcessLevelIsWarningAndCanBeLoweredPerPrefix) {
  // Works on process-wide logging state, so the defaults have to be checked before the level is
  // changed below.
  textutil::install_logging();
  EXPECT_FALSE(lcTestModule().isDebugEnabled());
  EXPECT_FALSE(lcTestModule().isInfoEnabled());
  EXPECT_TRUE(lcTestModule().isWarningEnabled());
  textutil::set_category_level(QStringLiteral("sablepage."), textutil::LogLevel::Debug);
  EXPECT_TRUE(lcTestModule().isDebugEnabled());
}
