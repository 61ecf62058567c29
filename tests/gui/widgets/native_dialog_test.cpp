#include "gui/widgets/native_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A folder tree in a temporary folder; collect_pdfs' results are compared relative to it.
class CollectPdfs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.isValid()); }

  void make_files(const QStringList& relative) const {
    for (const QString& path : relative) {
      ASSERT_TRUE(QDir(root_.path()).mkpath(QFileInfo(path).path()));
      QFile file(root_.filePath(path));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
  }
  // The result for `folder` (relative), each path made relative to the temporary folder.
  QStringList collect(const QString& folder = {}) const {
    const QString base = folder.isEmpty() ? root_.path() : root_.filePath(folder);
    QStringList out;
    for (const QString& path : gui::collect_pdfs(base)) {
      EXPECT_TRUE(path.startsWith(base)) << path.toStdString();
      out.append(path.mid(root_.path().size() + 1));
    }
    return out;
  }

  QTemporaryDir root_;
};

TEST_F(CollectPdfs, FindsPdfsAtAnyDepthInCodePointOrder) {
  make_files({"b.pdf", "A.pdf", "notes.txt", "Scan.PDF", "sub/c.pdf", "sub/deeper/d.pdf", ".hidden.pdf",
              "a/z.pdf", "aa.pdf", "\uE000.pdf", "\U0001F600.pdf"});
  // Upper case before lower case; the separator before "a", so "a/z.pdf" before "aa.pdf";
  // letter case is respected off Windows; a character above the Basic Multilingual Plane
  // after one from U+E000.
  EXPECT_EQ(collect(), (QStringList{".hidden.pdf", "A.pdf", "a/z.pdf", "aa.pdf", "b.pdf", "sub/c.pdf",
                                    "sub/deeper/d.pdf", "\uE000.pdf", "\U0001F600.pdf"}));
}

TEST_F(CollectPdfs, WalksFoldersWhateverTheirNameListsFileLinksAndEntersNoLinkedFolder) {
  make_files({"old.pdf/inner.pdf", "outside/x.pdf", "top/keep.txt"});
  ASSERT_TRUE(QFile::link(root_.filePath("outside"), root_.filePath("top/linked")));
  ASSERT_TRUE(QFile::link(root_.filePath("outside"), root_.filePath("top/linked.pdf")));
  ASSERT_TRUE(QFile::link(root_.filePath("outside/x.pdf"), root_.filePath("top/file-link.pdf")));
  EXPECT_EQ(collect(), (QStringList{"old.pdf/inner.pdf", "outside/x.pdf", "top/file-link.pdf"}));
  // The folder given is walked even when it is itself a link.
  EXPECT_EQ(collect("top/linked"), QStringList{"top/linked/x.pdf"});
}

TEST_F(CollectPdfs, NoFolderGivesAnEmptyList) {
  make_files({"file.pdf", "empty/notes.txt"});
  const QString folders[] = {root_.filePath("missing"), root_.filePath("file.pdf"), root_.filePath("empty"), QString()};
  for (const QString& folder : folders) {
    EXPECT_TRUE(gui::collect_pdfs(folder).isEmpty()) << folder.toStdString();
  }
}

TEST_F(CollectPdfs, KeepsTheFolderTextAsGiven) {
  make_files({"sub/c.pdf"});
  const QString slash = root_.path() + "/sub/";
  EXPECT_EQ(gui::collect_pdfs(slash), QStringList{QDir::toNativeSeparators(slash + "c.pdf")});
  const QString relative = QDir::current().relativeFilePath(root_.filePath("sub"));
  EXPECT_EQ(gui::collect_pdfs(relative), QStringList{QDir::toNativeSeparators(relative + "/c.pdf")});
}

}  // namespace
