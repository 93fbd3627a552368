/* Safe replacement of files and the copy command's rules, on real files. */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "formats.h"
#include "test_support.h"

namespace {

// Base of the tests here: each works on real files in the scratch folder `dir`, and most compare
// both the contents and the complete list of names afterwards, so that a forgotten temporary file
// fails the test.
class SafeWriteTest : public ScratchTest {
 protected:
   // Truncates and rewrites a file in place, so an existing file keeps its inode, mode and links.
   // The stream closes on return, and the bytes are then in the file.
   static void put(const std::string &file, const std::string &bytes)
   {
      std::ofstream out(file, std::ios::binary);
      out << bytes;
   }

   // A file that cannot be opened reads as an empty string, so a comparison with non-empty bytes
   // also shows that the file is there.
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
      // readdir promises no order. Sorting is by byte value, so capitals come first: "COPY.BMP",
      // "SHOT.PCX", "old.raw".
      std::sort(names.begin(), names.end());
      return names;
   }
};

/* A writer of ours: writes its bytes, then reports what it was told to. It
 * may also read a file (the one being replaced) once its bytes are written. */
struct FAKE_WRITE {
   const char *bytes;
   // Zero reports success; anything else is a failure, reported although the bytes have already
   // been written.
   int result;
   // The path the writer was handed: the final name when writing directly, another one when going
   // through a file beside it, and still empty when the writer was not called.
   std::string written_to;
   // Optional, as is the next field; the defaults let most tests give just the first three values.
   std::string watched = {};
   std::string watched_while_writing = {};
};

// The context must point to a FAKE_WRITE, which receives the observations. The file is closed
// before the result is returned, so a reported failure leaves real bytes behind for
// write_file_safely to deal with.
int fake_writer(const char *path, void *context)
{
   FAKE_WRITE *w = static_cast<FAKE_WRITE *>(context);
   w->written_to = path;
   FILE *f = fopen(path, "wb");
   if (!f)
      return 1;
   fputs(w->bytes, f);
   fclose(f);
   // Read from inside the writer because the new bytes are complete by now but the replacement has
   // not yet happened; the old contents must still be under the old name.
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
   // 0640 differs from the 0644 that a new file gets under the common umask 022, so a mode that
   // was not carried over shows.
   chmod(path("shot.pcx").c_str(), 0640);
   FAKE_WRITE w = {"new bytes", 0, "", path("shot.pcx"), ""};
   EXPECT_EQ(write_file_safely(path("shot.pcx").c_str(), fake_writer, &w), 0);
   EXPECT_EQ(w.watched_while_writing, "old bytes") << "the old file was not kept until the end";
   EXPECT_EQ(get(path("shot.pcx")), "new bytes");
   struct stat st;
   ASSERT_EQ(stat(path("shot.pcx").c_str(), &st), 0);
   // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
   // bits.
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
   // With no old file to protect, the writer is given the final name itself, and a failure must
   // remove what it wrote there.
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
   // Still empty: the directory was refused before the writer was called.
   EXPECT_EQ(w.written_to, "");
}

TEST_F(SafeWriteTest, DeviceIsWrittenAsItIs)
{
   FAKE_WRITE w = {"x", 0, ""};
   EXPECT_EQ(write_file_safely("/dev/null", fake_writer, &w), 0);
   EXPECT_EQ(w.written_to, "/dev/null");
   struct stat st;
   ASSERT_EQ(stat("/dev/null", &st), 0);
   // Renaming a new file over the name would have turned the device into a regular file.
   EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(SafeWriteTest, SymbolicLinkKeptAndItsTargetReplaced)
{
   put(path("real.pcx"), "old");
   // The target is relative, so it is resolved from the link's own folder.
   ASSERT_EQ(symlink("real.pcx", path("link.pcx").c_str()), 0);
   FAKE_WRITE w = {"new", 0, ""};
   EXPECT_EQ(write_file_safely(path("link.pcx").c_str(), fake_writer, &w), 0);
   struct stat st;
   // lstat looks at the link itself; stat would follow it and could not tell a kept link from a
   // regular file put in its place.
   ASSERT_EQ(lstat(path("link.pcx").c_str(), &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode));
   EXPECT_EQ(get(path("real.pcx")), "new");
}

TEST_F(SafeWriteTest, FolderThatTakesNoNewFilesFallsBackToWritingInPlace)
{
   // Root passes the permission checks, so the folder mode set below would not stop it from
   // creating a file.
   if (geteuid() == 0)
      GTEST_SKIP() << "root may create files in any folder";
   put(path("shot.pcx"), "old");
   // Mode 0500 forbids new names in the folder but not writing to a file already in it, which
   // leaves writing in place as the way to save.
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
   // Flushed so that the partial bytes have reached the file before the process ends.
   fflush(f);
   // Unlike _exit, exit runs the handlers registered with atexit, so clean-up inside the ending
   // process is still possible.
   exit(1);
}

TEST_F(SafeWriteTest, ProcessEndingMidWriteLeavesNoPartialFile)
{
   put(path("shot.jpg"), "old bytes");
   for (const char *name : {"shot.jpg", "fresh.jpg"}) {
      SCOPED_TRACE(name);
      // The writer ends its process, so it runs in a child and the parent inspects the folder
      // afterwards.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
         write_file_safely(path(name).c_str(), dying_writer, nullptr);
         // Reached only if the writer returns; status 0 then fails the parent's check for the 1
         // that dying_writer exits with.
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
   // 7 is odd, so i * 7 runs through all 256 byte values in every 256 steps, zeros and line ends
   // included. 100000 is 390 * 256 + 160, so the length is not a multiple of that block either.
   for (int i = 0; i < 100000; i++)
      bytes += static_cast<char>((i * 7) & 0xFF);
   put(path("SHOT.PCX"), bytes);
   // The differing extensions ask for no conversion: a copy to .BMP still holds the PCX bytes.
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
   // Comparing names would catch only the first of these. The others reach the same inode through
   // a hard link, a symbolic link and a detour through a folder, which has to exist for the path
   // to resolve. Opening any of them for truncation would destroy the source.
   for (const std::string &to :
        {path("shot.pcx"), path("hard.pcx"), path("soft.pcx"), path("sub/../shot.pcx")}) {
      SCOPED_TRACE(to);
      EXPECT_EQ(copy_file(path("shot.pcx").c_str(), to.c_str()), SAME_FILE_ERROR);
      EXPECT_EQ(get(path("shot.pcx")), "the bytes");
   }
   EXPECT_EQ(entries(), (std::vector<std::string>{"hard.pcx", "shot.pcx", "soft.pcx", "sub"}));
}

TEST_F(SafeWriteTest, CopyOntoADirectoryOrFromNothingDoesNothing)
{
   put(path("shot.pcx"), "the bytes");
   ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
   // Three refusals: a directory as destination, a missing source and a directory as source. The
   // last two must not leave an empty copy.pcx behind.
   EXPECT_NE(copy_file(path("shot.pcx").c_str(), path("folder").c_str()), 0);
   EXPECT_NE(copy_file(path("missing.pcx").c_str(), path("copy.pcx").c_str()), 0);
   EXPECT_NE(copy_file(path("folder").c_str(), path("copy.pcx").c_str()), 0);
   EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "shot.pcx"}));
}

TEST_F(SafeWriteTest, FailedCopyKeepsTheOldDestination)
{
   /* /proc/self/mem opens, then fails at its first read. */
   put(path("old.pcx"), "old destination");
   // The source opens, so the failure arrives when the copy may already have started on its
   // destination. An old destination must survive that, and a new one must not remain.
   EXPECT_NE(copy_file("/proc/self/mem", path("old.pcx").c_str()), 0);
   EXPECT_EQ(get(path("old.pcx")), "old destination");
   EXPECT_NE(copy_file("/proc/self/mem", path("new.pcx").c_str()), 0);
   EXPECT_EQ(entries(), std::vector<std::string>{"old.pcx"});
}

TEST_F(SafeWriteTest, LongestFileNamesAreStillReplacedSafely)
{
   const std::string name = std::string(251, 'n') + ".pcx"; /* 255 bytes: the longest name */
   // A name one byte longer is refused by the file system, so the name of a file beside this one
   // cannot be made by appending to it.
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
   // The target does not exist yet, so following the link fails although the link itself is there.
   ASSERT_EQ(symlink("target.bmp", path("link.bmp").c_str()), 0);
   FAKE_WRITE bad = {"half", 1, ""};
   EXPECT_NE(write_file_safely(path("link.bmp").c_str(), fake_writer, &bad), 0);
   // Removing the partial output must hit target.bmp, where the bytes went, and not the link
   // through which it was named.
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
   // The two links point at each other, so following either one never arrives at a file and the
   // system gives up with an error.
   ASSERT_EQ(symlink("b.pcx", path("a.pcx").c_str()), 0);
   ASSERT_EQ(symlink("a.pcx", path("b.pcx").c_str()), 0);
   EXPECT_NE(copy_file(path("shot.pcx").c_str(), path("a.pcx").c_str()), 0);
   EXPECT_EQ(entries(), (std::vector<std::string>{"a.pcx", "b.pcx", "shot.pcx"}));
}

/* A writer that fails as a full disk does, or without saying why. */
int failing_writer(const char *path, void *context)
{
   FILE *f = fopen(path, "wb");
   if (!f)
      return 1;
   fclose(f);
   // Set after fclose, which may itself change errno, so that this value is the one the caller
   // finds. Zero stands for a writer that gives no cause.
   errno = *static_cast<const int *>(context);
   return 1;
}

TEST_F(SafeWriteTest, FailuresSayWhy)
{
   put(path("shot.pcx"), "old bytes");
   ASSERT_EQ(mkdir(path("folder.pcx").c_str(), 0755), 0);
   // `writer_errno` is what the writer leaves behind and `expected` what the caller must get. A
   // cause of 0 becomes EIO, since returning 0 would mean success. In the last three cases the
   // path itself is at fault, so its own error must come back and not the writer's ENOSPC; 300
   // bytes exceed the 255 a name may have.
   const struct {
      std::string name;
      int writer_errno;
      int expected;
   } cases[] = {
      {"shot.pcx", ENOSPC, ENOSPC},   {"new.pcx", EFBIG, EFBIG},
      {"shot.pcx", 0, EIO},           {"missing/new.pcx", ENOSPC, ENOENT},
      {"folder.pcx", ENOSPC, EISDIR}, {std::string(300, 'n'), ENOSPC, ENAMETOOLONG},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // A local copy, because the context is a pointer to non-const and the table is const.
      int writer_errno = c.writer_errno;
      EXPECT_EQ(write_file_safely(path(c.name).c_str(), failing_writer, &writer_errno), c.expected);
   }
   EXPECT_EQ(get(path("shot.pcx")), "old bytes");
   EXPECT_EQ(entries(), (std::vector<std::string>{"folder.pcx", "shot.pcx"}));

   // copy_file reports its causes in the same way: a missing source, a directory on either side,
   // and the read error of /proc/self/mem.
   EXPECT_EQ(copy_file(path("missing.pcx").c_str(), path("copy.pcx").c_str()), ENOENT);
   EXPECT_EQ(copy_file(path("folder.pcx").c_str(), path("copy.pcx").c_str()), EISDIR);
   EXPECT_EQ(copy_file(path("shot.pcx").c_str(), path("folder.pcx").c_str()), EISDIR);
   EXPECT_EQ(copy_file("/proc/self/mem", path("copy.pcx").c_str()), EIO);
}

TEST_F(SafeWriteTest, FailureTextsAreTheCLibrarysInTheCLocale)
{
   /* The user's locale (where one is installed) plays no part. */
   setlocale(LC_ALL, "C.UTF-8");
   EXPECT_STREQ(file_error_text(ENOENT), "No such file or directory");
   EXPECT_STREQ(file_error_text(ENOSPC), "No space left on device");
   EXPECT_STREQ(file_error_text(SAME_FILE_ERROR), "they are the same file");
   // Put back for the tests that run later in this process; the EXPECT checks above do not return
   // early, so this line is reached.
   setlocale(LC_ALL, "C");
}

/* A writer that abandons the writes half-way, as a signal to end does from
 * another thread, and then reports success. */
int abandoning_writer(const char *path, void *)
{
   FILE *f = fopen(path, "wb");
   fputs("partial", f);
   fclose(f);
   // Called with the file written and closed but the save not finished. The 0 returned next must
   // not make write_file_safely put the partial bytes in place.
   abandon_unfinished_file();
   return 0;
}

TEST_F(SafeWriteTest, AbandonedWriteRemovesItsFileAndNoneStartsAfterIt)
{
   put(path("shot.pcx"), "old bytes");
   // Abandoning lasts for the rest of the process, as the ECANCELED below shows, so it happens in
   // a child and the other tests can still write.
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      const int over_old = write_file_safely(path("shot.pcx").c_str(), abandoning_writer, nullptr);
      FAKE_WRITE later = {"late", 0, ""};
      const int after = write_file_safely(path("later.pcx").c_str(), fake_writer, &later);
      // The parent sees only the exit status, so the child folds its three findings into it: the
      // abandoned save failed, the later one was cancelled, and its writer was not called.
      _exit(over_old != 0 && after == ECANCELED && later.written_to.empty() ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   EXPECT_EQ(get(path("shot.pcx")), "old bytes");
   EXPECT_EQ(entries(), std::vector<std::string>{"shot.pcx"});

   // The same for names with no old file, where the writer works on the final name. Each needs a
   // child of its own, because a second save in the same child would be cancelled before it
   // started.
   for (const char *name : {"fresh.pcx", "fresh2.pcx"}) {
      SCOPED_TRACE(name);
      const pid_t second = fork();
      ASSERT_GE(second, 0);
      if (second == 0)
         _exit(write_file_safely(path(name).c_str(), abandoning_writer, nullptr) == 0 ? 0 : 1);
      ASSERT_EQ(waitpid(second, &status, 0), second);
      EXPECT_EQ(entries(), std::vector<std::string>{"shot.pcx"}) << "the partial new file stays";
   }
}

/* Who a save runs as: ids, and the supplementary groups. */
struct USER {
   uid_t uid;
   gid_t gid;
   std::vector<gid_t> groups;
};

const uid_t NOBODY = 65534;
const gid_t NOGROUP = 65534;
const uid_t SOMEONE_ELSE = 4321;
const gid_t USERS_GROUP = 100;
// Group 0 is not among these groups and USERS_GROUP is; the cases about a file's group depend on
// both.
const USER UNPRIVILEGED = {NOBODY, NOGROUP, {NOGROUP, USERS_GROUP}};
const USER ROOT = {0, 0, {0}};

/* run_as:
 *  Runs a function in a child process that has become the user, and
 *  returns its result (its exit status; -1 when it did not exit).
 */
int run_as(const USER &user, const std::function<int()> &run)
{
   const pid_t child = fork();
   if (child < 0)
      return -1;
   if (child == 0) {
      // The order matters: once the user id is given up, the process may no longer change its
      // groups. Setting the real, effective and saved ids together leaves no way back to root. The
      // caller has to be root for this to succeed.
      if (setgroups(user.groups.size(), user.groups.data()) != 0 ||
          setresgid(user.gid, user.gid, user.gid) != 0 ||
          setresuid(user.uid, user.uid, user.uid) != 0)
         _exit(255);
      // An exit status keeps only 8 bits, so `run` should return 0 to 254; 255 also stands for a
      // failed change of user. What `run` changes in memory is lost with the child.
      _exit(run());
   }
   int status = 0;
   waitpid(child, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* A file's identity and what a replacement must keep of it. */
struct IDENTITY {
   // Tells the two ways of saving apart: writing in place keeps the inode, while renaming another
   // file over the name brings a new one.
   ino_t inode;
   uid_t uid;
   gid_t gid;
   mode_t mode;
   nlink_t links;
};

IDENTITY identity_of(const std::string &file)
{
   // Starts out zeroed, so a stat that fails does not hand back stray values.
   struct stat st = {};
   stat(file.c_str(), &st);
   return {st.st_ino, st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), st.st_nlink};
}

std::string attribute(const std::string &file, const char *name)
{
   char value[4096];
   const ssize_t n = getxattr(file.c_str(), name, value, sizeof value);
   // The length is passed on because an ACL is stored in binary and may contain zero bytes. A
   // value longer than the buffer also makes getxattr fail and reads as "(none)".
   return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

// Runs saves as different users on files whose owner, group and mode the test sets up as root;
// without root the tests are skipped.
class SafeWriteAsUserTest : public SafeWriteTest {
 protected:
   void SetUp() override
   {
      if (geteuid() != 0)
         GTEST_SKIP() << "making files of other users, and becoming one, needs root";
      SafeWriteTest::SetUp();
   }

   /* Saves new bytes over the file as the user; the writer's result. */
   int save_as(const USER &user, const std::string &file)
   {
      // The FAKE_WRITE lives in the child, so its `written_to` cannot be read by the parent; tests
      // compare inodes to learn how the file was written.
      return run_as(user, [&file] {
         FAKE_WRITE w = {"new bytes", 0, ""};
         return write_file_safely(file.c_str(), fake_writer, &w);
      });
   }
};

TEST_F(SafeWriteAsUserTest, ReplacingKeepsWhatTheFileIsOrWritesItInPlace)
{
   // A file is to be replaced only if the new one can match the old in owner, group and links. An
   // unprivileged user cannot give a file to someone else or to a group outside its own, so those
   // cases are written in place. Root can, and replaces. A second hard link forces writing in
   // place even for root, since a new inode would separate the two names.
   const struct {
      const char *what;
      USER user;
      // Decides whether a file can be made beside the old one: 0555 forbids it. With the sticky
      // bit in 01777, a file may be renamed over or removed only by its owner, the folder's owner
      // or root.
      mode_t folder_mode;
      uid_t uid;
      gid_t gid;
      mode_t mode;
      bool hard_link;
      bool in_place;
   } cases[] = {
      {"own file", UNPRIVILEGED, 0777, NOBODY, NOGROUP, 0644, false, false},
      {"own read-only file", UNPRIVILEGED, 0777, NOBODY, NOGROUP, 0444, false, false},
      {"own file in a sticky folder", UNPRIVILEGED, 01777, NOBODY, NOGROUP, 0600, false, false},
      {"own file, a group of the user's", UNPRIVILEGED, 0777, NOBODY, USERS_GROUP, 0640, false,
       false},
      {"own file with another hard link", UNPRIVILEGED, 0777, NOBODY, NOGROUP, 0644, true, true},
      {"own file in a folder that takes no new files", UNPRIVILEGED, 0555, NOBODY, NOGROUP, 0644,
       false, true},
      {"own file, a group not the user's", UNPRIVILEGED, 0777, NOBODY, 0, 0664, false, true},
      {"another's writable file", UNPRIVILEGED, 0777, SOMEONE_ELSE, NOGROUP, 0666, false, true},
      {"another's writable file in a sticky folder", UNPRIVILEGED, 01777, SOMEONE_ELSE,
       SOMEONE_ELSE, 0666, false, true},
      {"root: another's file in a sticky folder", ROOT, 01777, SOMEONE_ELSE, SOMEONE_ELSE, 02604,
       false, false},
      {"root: a file with another hard link", ROOT, 0755, 0, 0, 0644, true, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // The quotes protect the folder's name, while the star stays outside them for the shell to
      // expand. Emptying the folder gives each case a new file and makes the count of names at the
      // end exact.
      ASSERT_EQ(system(("rm -rf '" + dir + "'/*").c_str()), 0);
      ASSERT_EQ(chmod(dir.c_str(), c.folder_mode), 0);
      const std::string file = path("shot.pcx"), other = path("other.pcx");
      put(file, "old bytes");
      // chown can clear set-id bits, so the mode is set after the owner. The test itself runs as
      // root, so the folder modes do not hinder this preparation.
      ASSERT_EQ(chown(file.c_str(), c.uid, c.gid), 0);
      ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
      if (c.hard_link) {
         ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
      }
      // Taken after the hard link is made, so that its link count of 2 is part of what must be
      // kept.
      const IDENTITY before = identity_of(file);

      EXPECT_EQ(save_as(c.user, file), 0);
      EXPECT_EQ(get(file), "new bytes");
      const IDENTITY after = identity_of(file);
      // Both sides are truth values: the inode must be unchanged where writing in place is
      // expected and must differ where it is not.
      EXPECT_EQ(after.inode == before.inode, c.in_place) << "written in place";
      EXPECT_EQ(after.uid, before.uid);
      EXPECT_EQ(after.gid, before.gid);
      EXPECT_EQ(after.mode, before.mode);
      EXPECT_EQ(after.links, before.links);
      if (c.hard_link) {
         // The other name shows the new bytes only if the shared inode itself was written.
         EXPECT_EQ(get(other), "new bytes");
      }
      EXPECT_EQ(entries().size(), c.hard_link ? 2u : 1u) << "a file left beside it";
   }
}

TEST_F(SafeWriteAsUserTest, AclAndExtendedAttributesAreKept)
{
   for (const USER &user : {UNPRIVILEGED, ROOT}) {
      SCOPED_TRACE(user.uid);
      ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
      const std::string file = path("shot.pcx");
      put(file, "old bytes");
      ASSERT_EQ(chown(file.c_str(), user.uid, user.gid), 0);
      // Set before the ACL, because a later chmod would change the ACL's mask. setfacl then
      // computes the mask as rw-, the union of rw- and r--, and the mask appears as the group
      // bits: 0640 becomes 0660. `before` is taken after that.
      ASSERT_EQ(chmod(file.c_str(), 0640), 0);
      ASSERT_EQ(system(("setfacl -m u:4321:rw-,g:100:r-- '" + file + "'").c_str()), 0);
      const char note[] = "taken on the test bench";
      // The size leaves out the closing zero, so the stored value compares equal to `note` as a
      // string.
      ASSERT_EQ(setxattr(file.c_str(), "user.pixscope.note", note, sizeof note - 1, 0), 0);
      const std::string acl = attribute(file, "system.posix_acl_access");
      // Without this, an ACL that was not set would read "(none)" before and after, and the
      // comparison below would pass.
      ASSERT_NE(acl, "(none)");
      const IDENTITY before = identity_of(file);

      EXPECT_EQ(save_as(user, file), 0);
      EXPECT_EQ(get(file), "new bytes");
      const IDENTITY after = identity_of(file);
      EXPECT_NE(after.inode, before.inode) << "not replaced through a file beside it";
      EXPECT_EQ(after.mode, before.mode);
      EXPECT_EQ(attribute(file, "system.posix_acl_access"), acl);
      EXPECT_EQ(attribute(file, "user.pixscope.note"), note);
      EXPECT_EQ(entries(), std::vector<std::string>{"shot.pcx"});
      // Otherwise the next round's put would rewrite this same file, and its attributes would
      // carry over into the root case.
      unlink(file.c_str());
   }
}

TEST_F(SafeWriteAsUserTest, FailedWriteBesideAForeignFileLeavesItAsItWas)
{
   /* Root replaces another's file through a file beside it; a writer that
      fails leaves the old file, its owner and its attributes untouched. */
   const std::string file = path("shot.pcx");
   put(file, "old bytes");
   ASSERT_EQ(chown(file.c_str(), SOMEONE_ELSE, SOMEONE_ELSE), 0);
   ASSERT_EQ(setxattr(file.c_str(), "user.pixscope.note", "n", 1, 0), 0);
   const IDENTITY before = identity_of(file);
   // Both conditions are tested inside the child, where `w` exists, and come back as exit status
   // 1. The second shows that the writer was given a name other than the file's own.
   const int result = run_as(ROOT, [&file] {
      FAKE_WRITE w = {"half", 1, ""};
      return write_file_safely(file.c_str(), fake_writer, &w) != 0 && w.written_to != file;
   });
   EXPECT_EQ(result, 1);
   EXPECT_EQ(get(file), "old bytes");
   const IDENTITY after = identity_of(file);
   // The same inode shows that the old file itself stayed, and not a copy of it with the same
   // contents.
   EXPECT_EQ(after.inode, before.inode);
   EXPECT_EQ(after.uid, SOMEONE_ELSE);
   EXPECT_EQ(attribute(file, "user.pixscope.note"), "n");
   EXPECT_EQ(entries(), std::vector<std::string>{"shot.pcx"});
}

} // namespace
