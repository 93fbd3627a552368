/* Safe replacement of files and the copy command's rules, on real files. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats.h"
#include "test_support.h"

namespace {

class SafeWriteTest : public ScratchTest {
 protected:
   static void put(const std::string &file, const std::string &bytes)
   {
      std::ofstream out(file, std::ios::binary);
      out << bytes;
   }

   static std::string get(const std::string &file)
   {
      std::ifstream in(file, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }

   static bool exists(const std::string &file)
   {
      struct stat st;
      return lstat(file.c_str(), &st) == 0;
   }

   /* The names in the folder, sorted, so that a left-over file shows. */
   std::vector<std::string> entries() const
   {
      std::vector<std::string> names;
      DIR *d = opendir(dir.c_str());
      while (dirent *e = readdir(d)) {
         if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
      }
      closedir(d);
      std::sort(names.begin(), names.end());
      return names;
   }
};

/* A writer of ours: writes its bytes, then reports what it was told to. It
 * may also read a file (the one being replaced) once its bytes are written. */
struct FAKE_WRITE {
   const char *bytes;
   int result;
   std::string written_to;
   std::string watched = {};
   std::string watched_while_writing = {};
};

int fake_writer(const char *path, void *context)
{
   FAKE_WRITE *w = static_cast<FAKE_WRITE *>(context);
   w->written_to = path;
   FILE *f = fopen(path, "wb");
   if (!f)
      return 1;
   fputs(w->bytes, f);
   fclose(f);
   if (!w->watched.empty()) {
      std::ifstream in(w->watched, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      w->watched_while_writing = s.str();
   }
   return w->result;
}

TEST_F(SafeWriteTest, ReplacesAnExistingFileThroughAFileBesideIt)
{
   put(path("shot.pcx"), "old bytes");
   chmod(path("shot.pcx").c_str(), 0640);
   FAKE_WRITE w = {"new bytes", 0, "", path("shot.pcx"), ""};
   EXPECT_EQ(write_file_safely(path("shot.pcx").c_str(), fake_writer, &w), 0);
   EXPECT_EQ(w.watched_while_writing, "old bytes") << "the old file was not kept until the end";
   EXPECT_EQ(get(path("shot.pcx")), "new bytes");
   struct stat st;
   ASSERT_EQ(stat(path("shot.pcx").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 07777, 0640u);
   EXPECT_EQ(entries(), std::vector<std::string>{"shot.pcx"});
}

TEST_F(SafeWriteTest, FailedWriterLeavesTheOldFileExactlyAsItWas)
{
   put(path("shot.pcx"), "old bytes");
   FAKE_WRITE w = {"half", 1, ""};
   EXPECT_NE(write_file_safely(path("shot.pcx").c_str(), fake_writer, &w), 0);
   EXPECT_EQ(get(path("shot.pcx")), "old bytes");
   EXPECT_EQ(entries(), std::vector<std::string>{"shot.pcx"});
}

TEST_F(SafeWriteTest, NewNameWrittenDirectlyAndRemovedOnFailure)
{
   FAKE_WRITE ok = {"new", 0, ""};
   EXPECT_EQ(write_file_safely(path("new.bmp").c_str(), fake_writer, &ok), 0);
   EXPECT_EQ(ok.written_to, path("new.bmp"));
   EXPECT_EQ(get(path("new.bmp")), "new");

   FAKE_WRITE bad = {"half", 1, ""};
   EXPECT_NE(write_file_safely(path("other.bmp").c_str(), fake_writer, &bad), 0);
   EXPECT_EQ(bad.written_to, path("other.bmp"));
   EXPECT_EQ(entries(), std::vector<std::string>{"new.bmp"});
}

TEST_F(SafeWriteTest, DirectoryIsLeftAlone)
{
   ASSERT_EQ(mkdir(path("folder.pcx").c_str(), 0755), 0);
   FAKE_WRITE w = {"x", 0, ""};
   EXPECT_NE(write_file_safely(path("folder.pcx").c_str(), fake_writer, &w), 0);
   EXPECT_EQ(w.written_to, "");
}

TEST_F(SafeWriteTest, DeviceIsWrittenAsItIs)
{
   FAKE_WRITE w = {"x", 0, ""};
   EXPECT_EQ(write_file_safely("/dev/null", fake_writer, &w), 0);
   EXPECT_EQ(w.written_to, "/dev/null");
   struct stat st;
   ASSERT_EQ(stat("/dev/null", &st), 0);
   EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(SafeWriteTest, SymbolicLinkKeptAndItsTargetReplaced)
{
   put(path("real.pcx"), "old");
   ASSERT_EQ(symlink("real.pcx", path("link.pcx").c_str()), 0);
   FAKE_WRITE w = {"new", 0, ""};
   EXPECT_EQ(write_file_safely(path("link.pcx").c_str(), fake_writer, &w), 0);
   struct stat st;
   ASSERT_EQ(lstat(path("link.pcx").c_str(), &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode));
   EXPECT_EQ(get(path("real.pcx")), "new");
}

TEST_F(SafeWriteTest, FolderThatTakesNoNewFilesFallsBackToWritingInPlace)
{
   if (geteuid() == 0)
      GTEST_SKIP() << "root may create files in any folder";
   put(path("shot.pcx"), "old");
   ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
   FAKE_WRITE w = {"new", 0, ""};
   EXPECT_EQ(write_file_safely(path("shot.pcx").c_str(), fake_writer, &w), 0);
   EXPECT_EQ(w.written_to, path("shot.pcx"));
   EXPECT_EQ(get(path("shot.pcx")), "new");
}

/* A writer that ends the process half-way, as libjpeg's error handler does. */
int dying_writer(const char *path, void *)
{
   FILE *f = fopen(path, "wb");
   fputs("partial", f);
   fflush(f);
   exit(1);
}

TEST_F(SafeWriteTest, ProcessEndingMidWriteLeavesNoPartialFile)
{
   put(path("shot.jpg"), "old bytes");
   for (const char *name : {"shot.jpg", "fresh.jpg"}) {
      SCOPED_TRACE(name);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
         write_file_safely(path(name).c_str(), dying_writer, nullptr);
         _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
   }
   EXPECT_EQ(get(path("shot.jpg")), "old bytes");
   EXPECT_EQ(entries(), std::vector<std::string>{"shot.jpg"});
}

TEST_F(SafeWriteTest, CopyIsByteForByteAndReplacesAnExistingFile)
{
   std::string bytes;
   for (int i = 0; i < 100000; i++)
      bytes += static_cast<char>((i * 7) & 0xFF);
   put(path("SHOT.PCX"), bytes);
   EXPECT_EQ(copy_file(path("SHOT.PCX").c_str(), path("COPY.BMP").c_str()), 0);
   EXPECT_EQ(get(path("COPY.BMP")), bytes);

   put(path("old.raw"), "something else");
   EXPECT_EQ(copy_file(path("SHOT.PCX").c_str(), path("old.raw").c_str()), 0);
   EXPECT_EQ(get(path("old.raw")), bytes);
   EXPECT_EQ(entries(), (std::vector<std::string>{"COPY.BMP", "SHOT.PCX", "old.raw"}));
}

TEST_F(SafeWriteTest, CopyOntoItselfUnderAnyNameLeavesItIntact)
{
   put(path("shot.pcx"), "the bytes");
   ASSERT_EQ(link(path("shot.pcx").c_str(), path("hard.pcx").c_str()), 0);
   ASSERT_EQ(symlink("shot.pcx", path("soft.pcx").c_str()), 0);
   ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
   for (const std::string &to :
        {path("shot.pcx"), path("hard.pcx"), path("soft.pcx"), path("sub/../shot.pcx")}) {
      SCOPED_TRACE(to);
      EXPECT_NE(copy_file(path("shot.pcx").c_str(), to.c_str()), 0);
      EXPECT_EQ(get(path("shot.pcx")), "the bytes");
   }
   EXPECT_EQ(entries(), (std::vector<std::string>{"hard.pcx", "shot.pcx", "soft.pcx", "sub"}));
}

TEST_F(SafeWriteTest, CopyOntoADirectoryOrFromNothingDoesNothing)
{
   put(path("shot.pcx"), "the bytes");
   ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
   EXPECT_NE(copy_file(path("shot.pcx").c_str(), path("folder").c_str()), 0);
   EXPECT_NE(copy_file(path("missing.pcx").c_str(), path("copy.pcx").c_str()), 0);
   EXPECT_NE(copy_file(path("folder").c_str(), path("copy.pcx").c_str()), 0);
   EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "shot.pcx"}));
}

TEST_F(SafeWriteTest, FailedCopyKeepsTheOldDestination)
{
   /* /proc/self/mem opens, then fails at its first read. */
   put(path("old.pcx"), "old destination");
   EXPECT_NE(copy_file("/proc/self/mem", path("old.pcx").c_str()), 0);
   EXPECT_EQ(get(path("old.pcx")), "old destination");
   EXPECT_NE(copy_file("/proc/self/mem", path("new.pcx").c_str()), 0);
   EXPECT_EQ(entries(), std::vector<std::string>{"old.pcx"});
}

TEST_F(SafeWriteTest, LongestFileNamesAreStillReplacedSafely)
{
   const std::string name = std::string(251, 'n') + ".pcx"; /* 255 bytes: the longest name */
   put(path(name), "old bytes");
   FAKE_WRITE bad = {"half", 1, ""};
   EXPECT_NE(write_file_safely(path(name).c_str(), fake_writer, &bad), 0);
   EXPECT_EQ(get(path(name)), "old bytes");
   FAKE_WRITE ok = {"new bytes", 0, ""};
   EXPECT_EQ(write_file_safely(path(name).c_str(), fake_writer, &ok), 0);
   EXPECT_EQ(get(path(name)), "new bytes");
   EXPECT_EQ(entries(), std::vector<std::string>{name});
}

TEST_F(SafeWriteTest, LinkLeadingNowhereCreatesItsTargetAndKeepsTheLink)
{
   ASSERT_EQ(symlink("target.bmp", path("link.bmp").c_str()), 0);
   FAKE_WRITE bad = {"half", 1, ""};
   EXPECT_NE(write_file_safely(path("link.bmp").c_str(), fake_writer, &bad), 0);
   EXPECT_EQ(entries(), std::vector<std::string>{"link.bmp"}) << "the partial target stays";

   FAKE_WRITE ok = {"new", 0, ""};
   EXPECT_EQ(write_file_safely(path("link.bmp").c_str(), fake_writer, &ok), 0);
   EXPECT_EQ(get(path("target.bmp")), "new");
   struct stat st;
   ASSERT_EQ(lstat(path("link.bmp").c_str(), &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(SafeWriteTest, CopyOntoALinkLoopDoesNothing)
{
   put(path("shot.pcx"), "the bytes");
   ASSERT_EQ(symlink("b.pcx", path("a.pcx").c_str()), 0);
   ASSERT_EQ(symlink("a.pcx", path("b.pcx").c_str()), 0);
   EXPECT_NE(copy_file(path("shot.pcx").c_str(), path("a.pcx").c_str()), 0);
   EXPECT_EQ(entries(), (std::vector<std::string>{"a.pcx", "b.pcx", "shot.pcx"}));
}

} // namespace
