/* Safe replacement of files and the copy command's rules, on real files:
 * what a replacement keeps, what it refuses, what it leaves after a failure,
 * a file-size limit, and a user who can write the folder racing the saves. */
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
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "files_internal.h"
#include "test_support.h"

namespace {

void put_bytes(const std::string &file, const std::string &bytes)
{
   std::ofstream out(file, std::ios::binary);
   out << bytes;
}

std::string get_bytes(const std::string &file)
{
   std::ifstream in(file, std::ios::binary);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

class SafeWriteTest : public ScratchTest {
 protected:
   static void put(const std::string &file, const std::string &bytes)
   {
      put_bytes(file, bytes);
   }
   static std::string get(const std::string &file)
   {
      return get_bytes(file);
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
/* Which file a name or a descriptor is. */
struct FILE_ID {
   dev_t dev = 0;
   ino_t ino = 0;
   bool operator==(const FILE_ID &other) const
   {
      return dev == other.dev && ino == other.ino;
   }
   bool operator!=(const FILE_ID &other) const
   {
      return !(*this == other);
   }
};

FILE_ID id_of(const std::string &file)
{
   struct stat st = {};
   if (stat(file.c_str(), &st) != 0)
      return {};
   return {st.st_dev, st.st_ino};
}

struct FAKE_WRITE {
   const char *bytes;
   int result;
   std::string written_to; /* the name the writer was given */
   std::string watched = {};
   std::string watched_while_writing = {};
   FILE_ID written = {}; /* the file it wrote */
};

int fake_writer(const char *path, void *context, REASON *)
{
   FAKE_WRITE *w = static_cast<FAKE_WRITE *>(context);
   w->written_to = path;
   FILE *f = fopen(path, "wb");
   if (!f)
      return 1;
   struct stat st;
   if (fstat(fileno(f), &st) == 0)
      w->written = {st.st_dev, st.st_ino};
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

/* Why a write or a copy failed, or "" when it succeeded. */
std::string write_reason(const std::string &file, WRITE_FILE_PROC writer, void *context)
{
   REASON reason;
   clear_reason(&reason);
   if (write_file_safely(file.c_str(), writer, context, &reason) == 0)
      return "";
   EXPECT_EQ(reason.level, REASON_REFUSED);
   return reason.text;
}

std::string copy_reason(const std::string &from, const std::string &to)
{
   REASON reason;
   clear_reason(&reason);
   if (copy_file(from.c_str(), to.c_str(), &reason) == 0)
      return "";
   EXPECT_EQ(reason.level, REASON_REFUSED);
   return reason.text;
}

TEST_F(SafeWriteTest, ReplacesAnExistingFileThroughAFileBesideIt)
{
   put(path("shot.pcx"), "old bytes");
   chmod(path("shot.pcx").c_str(), 0640);
   FAKE_WRITE w = {"new bytes", 0, "", path("shot.pcx"), ""};
   EXPECT_EQ(write_file_safely(path("shot.pcx").c_str(), fake_writer, &w, nullptr), 0);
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
   EXPECT_NE(write_file_safely(path("shot.pcx").c_str(), fake_writer, &w, nullptr), 0);
   EXPECT_EQ(get(path("shot.pcx")), "old bytes");
   EXPECT_EQ(entries(), std::vector<std::string>{"shot.pcx"});
}

TEST_F(SafeWriteTest, NewNameWrittenDirectlyAndRemovedOnFailure)
{
   FAKE_WRITE ok = {"new", 0, ""};
   EXPECT_EQ(write_file_safely(path("new.bmp").c_str(), fake_writer, &ok, nullptr), 0);
   EXPECT_EQ(ok.written, id_of(path("new.bmp")));
   EXPECT_EQ(get(path("new.bmp")), "new");

   FAKE_WRITE bad = {"half", 1, ""};
   EXPECT_NE(write_file_safely(path("other.bmp").c_str(), fake_writer, &bad, nullptr), 0);
   EXPECT_NE(bad.written, FILE_ID{}) << "the writer was not called";
   EXPECT_EQ(entries(), std::vector<std::string>{"new.bmp"});
}

TEST_F(SafeWriteTest, DirectoryIsLeftAlone)
{
   ASSERT_EQ(mkdir(path("folder.pcx").c_str(), 0755), 0);
   FAKE_WRITE w = {"x", 0, ""};
   EXPECT_NE(write_file_safely(path("folder.pcx").c_str(), fake_writer, &w, nullptr), 0);
   EXPECT_EQ(w.written_to, "");
}

TEST_F(SafeWriteTest, DeviceIsWrittenAsItIs)
{
   FAKE_WRITE w = {"x", 0, ""};
   EXPECT_EQ(write_file_safely("/dev/null", fake_writer, &w, nullptr), 0);
   EXPECT_EQ(w.written, id_of("/dev/null"));
   struct stat st;
   ASSERT_EQ(stat("/dev/null", &st), 0);
   EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(SafeWriteTest, SymbolicLinkKeptAndItsTargetReplaced)
{
   put(path("real.pcx"), "old");
   ASSERT_EQ(symlink("real.pcx", path("link.pcx").c_str()), 0);
   FAKE_WRITE w = {"new", 0, ""};
   EXPECT_EQ(write_file_safely(path("link.pcx").c_str(), fake_writer, &w, nullptr), 0);
   struct stat st;
   ASSERT_EQ(lstat(path("link.pcx").c_str(), &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode));
   EXPECT_EQ(get(path("real.pcx")), "new");
}

/* A writer that ends the process half-way, as libjpeg's error handler does. */
int dying_writer(const char *path, void *, REASON *)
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
         write_file_safely(path(name).c_str(), dying_writer, nullptr, nullptr);
         _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
   }
   EXPECT_EQ(get(path("shot.jpg")), "old bytes");
   EXPECT_EQ(entries(), std::vector<std::string>{"shot.jpg"});
}

/* The handler both programs put on the ending signals does this. */
void abandon_and_end(int sig)
{
   abandon_unfinished_file();
   signal(sig, SIG_DFL);
   raise(sig);
}

int quick_writer(const char *path, void *, REASON *)
{
   FILE *f = fopen(path, "wb");
   if (!f)
      return 1;
   fputs("new bytes", f);
   return fclose(f) != 0;
}

/* A signal can come between a file's creation and its record as the file
 * being written; ended at hundreds of moments of a loop of saves (into an
 * existing name, by a temporary beside it, and into new names), the process
 * leaves nothing behind but the old file, whole. */
TEST_F(SafeWriteTest, SignalAtAnyMomentOfASaveLeavesNothingBehind)
{
   put(path("shot.pcx"), "old bytes");
   const int rounds = 300;
   for (int round = 0; round < rounds; round++) {
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
         signal(SIGTERM, abandon_and_end);
         close(ready[0]);
         (void)!write(ready[1], "x", 1);
         for (int i = 0;; i++) {
            write_file_safely(path("shot.pcx").c_str(), quick_writer, nullptr, nullptr);
            const std::string fresh = path("fresh.pcx");
            write_file_safely(fresh.c_str(), quick_writer, nullptr, nullptr);
            unlink(fresh.c_str());
         }
      }
      close(ready[1]);
      char c;
      ASSERT_EQ(read(ready[0], &c, 1), 1);
      close(ready[0]);
      /* From nothing to a few saves' time, in small steps. */
      usleep(static_cast<useconds_t>(round % 50) * 20);
      kill(child, SIGTERM);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
      const std::vector<std::string> left = entries();
      ASSERT_TRUE(left == std::vector<std::string>{"shot.pcx"} ||
                  left == (std::vector<std::string>{"fresh.pcx", "shot.pcx"}))
         << "round " << round << ": " << testing::PrintToString(left);
      if (left.size() == 2) {
         ASSERT_EQ(get(path("fresh.pcx")), "new bytes") << "a partial new file";
      }
      unlink(path("fresh.pcx").c_str());
      const std::string bytes = get(path("shot.pcx"));
      ASSERT_TRUE(bytes == "old bytes" || bytes == "new bytes") << bytes;
   }
}

TEST_F(SafeWriteTest, CopyIsByteForByteAndReplacesAnExistingFile)
{
   std::string bytes;
   for (int i = 0; i < 100000; i++)
      bytes += static_cast<char>((i * 7) & 0xFF);
   put(path("SHOT.PCX"), bytes);
   EXPECT_EQ(copy_file(path("SHOT.PCX").c_str(), path("COPY.BMP").c_str(), nullptr), 0);
   EXPECT_EQ(get(path("COPY.BMP")), bytes);

   put(path("old.raw"), "something else");
   EXPECT_EQ(copy_file(path("SHOT.PCX").c_str(), path("old.raw").c_str(), nullptr), 0);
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
      EXPECT_EQ(copy_reason(path("shot.pcx"), to), "they are the same file");
      EXPECT_EQ(get(path("shot.pcx")), "the bytes");
   }
   EXPECT_EQ(entries(), (std::vector<std::string>{"hard.pcx", "shot.pcx", "soft.pcx", "sub"}));
}

TEST_F(SafeWriteTest, CopyOntoADirectoryOrFromNothingDoesNothing)
{
   put(path("shot.pcx"), "the bytes");
   ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
   EXPECT_NE(copy_file(path("shot.pcx").c_str(), path("folder").c_str(), nullptr), 0);
   EXPECT_NE(copy_file(path("missing.pcx").c_str(), path("copy.pcx").c_str(), nullptr), 0);
   EXPECT_NE(copy_file(path("folder").c_str(), path("copy.pcx").c_str(), nullptr), 0);
   EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "shot.pcx"}));
}

TEST_F(SafeWriteTest, FailedCopyKeepsTheOldDestination)
{
   /* /proc/self/mem opens, then fails at its first read. */
   put(path("old.pcx"), "old destination");
   EXPECT_NE(copy_file("/proc/self/mem", path("old.pcx").c_str(), nullptr), 0);
   EXPECT_EQ(get(path("old.pcx")), "old destination");
   EXPECT_NE(copy_file("/proc/self/mem", path("new.pcx").c_str(), nullptr), 0);
   EXPECT_EQ(entries(), std::vector<std::string>{"old.pcx"});
}

TEST_F(SafeWriteTest, LongestFileNamesAreStillReplacedSafely)
{
   const std::string name = std::string(251, 'n') + ".pcx"; /* 255 bytes: the longest name */
   put(path(name), "old bytes");
   FAKE_WRITE bad = {"half", 1, ""};
   EXPECT_NE(write_file_safely(path(name).c_str(), fake_writer, &bad, nullptr), 0);
   EXPECT_EQ(get(path(name)), "old bytes");
   FAKE_WRITE ok = {"new bytes", 0, ""};
   EXPECT_EQ(write_file_safely(path(name).c_str(), fake_writer, &ok, nullptr), 0);
   EXPECT_EQ(get(path(name)), "new bytes");
   EXPECT_EQ(entries(), std::vector<std::string>{name});
}

TEST_F(SafeWriteTest, LinkLeadingNowhereCreatesItsTargetAndKeepsTheLink)
{
   ASSERT_EQ(symlink("target.bmp", path("link.bmp").c_str()), 0);
   FAKE_WRITE bad = {"half", 1, ""};
   EXPECT_NE(write_file_safely(path("link.bmp").c_str(), fake_writer, &bad, nullptr), 0);
   EXPECT_EQ(entries(), std::vector<std::string>{"link.bmp"}) << "the partial target stays";

   FAKE_WRITE ok = {"new", 0, ""};
   EXPECT_EQ(write_file_safely(path("link.bmp").c_str(), fake_writer, &ok, nullptr), 0);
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
   EXPECT_NE(copy_file(path("shot.pcx").c_str(), path("a.pcx").c_str(), nullptr), 0);
   EXPECT_EQ(entries(), (std::vector<std::string>{"a.pcx", "b.pcx", "shot.pcx"}));
}

/* A writer that fails as a full disk does, or without saying why. */
int failing_writer(const char *path, void *context, REASON *)
{
   FILE *f = fopen(path, "wb");
   if (!f)
      return 1;
   fclose(f);
   errno = *static_cast<const int *>(context);
   return 1;
}

TEST_F(SafeWriteTest, FailuresSayWhy)
{
   put(path("shot.pcx"), "old bytes");
   ASSERT_EQ(mkdir(path("folder.pcx").c_str(), 0755), 0);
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
      int writer_errno = c.writer_errno;
      EXPECT_EQ(write_reason(path(c.name), failing_writer, &writer_errno), strerror(c.expected));
   }
   EXPECT_EQ(get(path("shot.pcx")), "old bytes");
   EXPECT_EQ(entries(), (std::vector<std::string>{"folder.pcx", "shot.pcx"}));

   EXPECT_EQ(copy_reason(path("missing.pcx"), path("copy.pcx")), strerror(ENOENT));
   EXPECT_EQ(copy_reason(path("folder.pcx"), path("copy.pcx")), strerror(EISDIR));
   EXPECT_EQ(copy_reason(path("shot.pcx"), path("folder.pcx")), strerror(EISDIR));
   EXPECT_EQ(copy_reason("/proc/self/mem", path("copy.pcx")), strerror(EIO));
}

TEST_F(SafeWriteTest, FailureTextsAreTheCLibrarysInTheCLocale)
{
   /* The user's locale (where one is installed) plays no part. */
   setlocale(LC_ALL, "C.UTF-8");
   put(path("shot.pcx"), "the bytes");
   int full = ENOSPC;
   EXPECT_EQ(copy_reason(path("missing.pcx"), path("copy.pcx")), "No such file or directory");
   EXPECT_EQ(write_reason(path("shot.pcx"), failing_writer, &full), "No space left on device");
   EXPECT_EQ(copy_reason(path("shot.pcx"), path("shot.pcx")), "they are the same file");
   setlocale(LC_ALL, "C");
}

/* A writer that abandons the writes half-way, as a signal to end does from
 * another thread, and then reports success. */
int abandoning_writer(const char *path, void *, REASON *)
{
   FILE *f = fopen(path, "wb");
   fputs("partial", f);
   fclose(f);
   abandon_unfinished_file();
   return 0;
}

TEST_F(SafeWriteTest, AbandonedWriteRemovesItsFileAndNoneStartsAfterIt)
{
   put(path("shot.pcx"), "old bytes");
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      const int over_old =
         write_file_safely(path("shot.pcx").c_str(), abandoning_writer, nullptr, nullptr);
      FAKE_WRITE later = {"late", 0, ""};
      const std::string after = write_reason(path("later.pcx"), fake_writer, &later);
      _exit(over_old != 0 && after == strerror(ECANCELED) && later.written_to.empty() ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   EXPECT_EQ(get(path("shot.pcx")), "old bytes");
   EXPECT_EQ(entries(), std::vector<std::string>{"shot.pcx"});

   for (const char *name : {"fresh.pcx", "fresh2.pcx"}) {
      SCOPED_TRACE(name);
      const pid_t second = fork();
      ASSERT_GE(second, 0);
      if (second == 0)
         _exit(write_file_safely(path(name).c_str(), abandoning_writer, nullptr, nullptr) == 0 ? 0
                                                                                               : 1);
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
      if (setgroups(user.groups.size(), user.groups.data()) != 0 ||
          setresgid(user.gid, user.gid, user.gid) != 0 ||
          setresuid(user.uid, user.uid, user.uid) != 0)
         _exit(255);
      _exit(run());
   }
   int status = 0;
   waitpid(child, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* A file's identity and what a replacement must keep of it. */
struct IDENTITY {
   ino_t inode;
   uid_t uid;
   gid_t gid;
   mode_t mode;
   nlink_t links;
};

IDENTITY identity_of(const std::string &file)
{
   struct stat st = {};
   stat(file.c_str(), &st);
   return {st.st_ino, st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), st.st_nlink};
}

std::string attribute(const std::string &file, const char *name)
{
   char value[4096];
   const ssize_t n = getxattr(file.c_str(), name, value, sizeof value);
   return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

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
      return run_as(user, [&file] {
         FAKE_WRITE w = {"new bytes", 0, ""};
         return write_file_safely(file.c_str(), fake_writer, &w, nullptr);
      });
   }
};

TEST_F(SafeWriteAsUserTest, ReplacingKeepsWhatTheFileIsOrWritesItInPlace)
{
   const struct {
      const char *what;
      USER user;
      mode_t folder_mode;
      uid_t uid;
      gid_t gid;
      mode_t mode;
      bool hard_link;
      bool in_place;
   } cases[] = {
      {"own file", UNPRIVILEGED, 0777, NOBODY, NOGROUP, 0644, false, false},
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
      ASSERT_EQ(system(("rm -rf '" + dir + "'/*").c_str()), 0);
      ASSERT_EQ(chmod(dir.c_str(), c.folder_mode), 0);
      const std::string file = path("shot.pcx"), other = path("other.pcx");
      put(file, "old bytes");
      ASSERT_EQ(chown(file.c_str(), c.uid, c.gid), 0);
      ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
      if (c.hard_link) {
         ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
      }
      const IDENTITY before = identity_of(file);

      EXPECT_EQ(save_as(c.user, file), 0);
      EXPECT_EQ(get(file), "new bytes");
      const IDENTITY after = identity_of(file);
      EXPECT_EQ(after.inode == before.inode, c.in_place) << "written in place";
      EXPECT_EQ(after.uid, before.uid);
      EXPECT_EQ(after.gid, before.gid);
      EXPECT_EQ(after.mode, before.mode);
      EXPECT_EQ(after.links, before.links);
      if (c.hard_link) {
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
      ASSERT_EQ(chmod(file.c_str(), 0640), 0);
      ASSERT_EQ(system(("setfacl -m u:4321:rw-,g:100:r-- '" + file + "'").c_str()), 0);
      const char note[] = "taken on the test bench";
      ASSERT_EQ(setxattr(file.c_str(), "user.pixscope.note", note, sizeof note - 1, 0), 0);
      const std::string acl = attribute(file, "system.posix_acl_access");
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
   const int result = run_as(ROOT, [&file] {
      FAKE_WRITE w = {"half", 1, ""};
      return write_file_safely(file.c_str(), fake_writer, &w, nullptr) != 0 &&
             w.written != FILE_ID{} && w.written != id_of(file);
   });
   EXPECT_EQ(result, 1);
   EXPECT_EQ(get(file), "old bytes");
   const IDENTITY after = identity_of(file);
   EXPECT_EQ(after.inode, before.inode);
   EXPECT_EQ(after.uid, SOMEONE_ELSE);
   EXPECT_EQ(attribute(file, "user.pixscope.note"), "n");
   EXPECT_EQ(entries(), std::vector<std::string>{"shot.pcx"});
}

TEST_F(SafeWriteTest, FolderThatTakesNoNewFilesFallsBackToWritingInPlace)
{
   /* Root may create files in any folder: as root, the save runs as nobody. */
   const bool as_root = geteuid() == 0;
   put(path("shot.pcx"), "old");
   if (as_root) {
      ASSERT_EQ(chown(dir.c_str(), NOBODY, NOGROUP), 0);
      ASSERT_EQ(chown(path("shot.pcx").c_str(), NOBODY, NOGROUP), 0);
   }
   ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
   const FILE_ID before = id_of(path("shot.pcx"));
   const auto save = [this, before] {
      FAKE_WRITE w = {"new", 0, ""};
      return write_file_safely(path("shot.pcx").c_str(), fake_writer, &w, nullptr) == 0 &&
                   w.written == before
                ? 0
                : 1;
   };
   EXPECT_EQ(as_root ? run_as(UNPRIVILEGED, save) : save(), 0) << "not written in place";
   EXPECT_EQ(get(path("shot.pcx")), "new");
   EXPECT_EQ(id_of(path("shot.pcx")), before);
}

TEST_F(SafeWriteAsUserTest, FileTheUserMayNotWriteIsNotReplaced)
{
   /* The user's own read-only file and another's, written over and copied
      onto, are refused and left as they were; root may write anything. */
   const struct {
      const char *what;
      USER user;
      uid_t uid;
      mode_t mode;
      bool refused;
   } cases[] = {
      {"own read-only file", UNPRIVILEGED, NOBODY, 0444, true},
      {"another's file", UNPRIVILEGED, SOMEONE_ELSE, 0644, true},
      {"root: another's read-only file", ROOT, SOMEONE_ELSE, 0444, false},
   };
   ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
   const std::string file = path("shot.pcx"), source = path("source.pcx");
   put(source, "new bytes");
   ASSERT_EQ(chmod(source.c_str(), 0644), 0);
   for (const auto &c : cases) {
      for (const bool copy : {false, true}) {
         SCOPED_TRACE(std::string(c.what) + (copy ? ", copied onto" : ", saved over"));
         put(file, "old bytes");
         ASSERT_EQ(chown(file.c_str(), c.uid, c.uid), 0);
         ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
         const IDENTITY before = identity_of(file);
         const int result = run_as(c.user, [&] {
            FAKE_WRITE w = {"new bytes", 0, ""};
            const std::string reason =
               copy ? copy_reason(source, file) : write_reason(file, fake_writer, &w);
            return reason == (c.refused ? strerror(EACCES) : "") ? 0 : 1;
         });
         EXPECT_EQ(result, 0) << "the reason";
         EXPECT_EQ(get(file), c.refused ? "old bytes" : "new bytes");
         const IDENTITY after = identity_of(file);
         EXPECT_EQ(after.inode == before.inode, c.refused);
         EXPECT_EQ(after.uid, before.uid);
         EXPECT_EQ(after.mode, before.mode);
         EXPECT_EQ(entries(), (std::vector<std::string>{"shot.pcx", "source.pcx"}));
      }
   }
}

/* A writer of more bytes than a file may hold under the test's limit. */
const rlim_t FILE_SIZE_LIMIT = 4096;
int oversized_writer(const char *path, void *, REASON *)
{
   FILE *f = fopen(path, "wb");
   if (!f)
      return 1;
   const std::string bytes(4 * FILE_SIZE_LIMIT, 'x');
   const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
   const int error = errno;
   if (fclose(f) != 0 || !written) {
      errno = written ? errno : error;
      return 1;
   }
   return 0;
}

TEST_F(SafeWriteTest, FileSizeLimitFailsTheWriteAndLeavesNothing)
{
   /* With SIGXFSZ ignored, as the programs have it, a write past the limit
      fails as any other: the old file intact, the new one removed. */
   put(path("shot.pcx"), "old bytes");
   put(path("old.pcx"), "old copy");
   put(path("large.pcx"), std::string(4 * FILE_SIZE_LIMIT, 'y'));
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      sigset_t ignored;
      sigemptyset(&ignored);
      note_signals_ignored_at_start(&ignored);
      keep_signals_ignored(&ignored);
      const rlimit limit = {FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
         _exit(2);
      const std::string too_large = strerror(EFBIG);
      const bool all = write_reason(path("shot.pcx"), oversized_writer, nullptr) == too_large &&
                       write_reason(path("new.pcx"), oversized_writer, nullptr) == too_large &&
                       copy_reason(path("large.pcx"), path("old.pcx")) == too_large &&
                       copy_reason(path("large.pcx"), path("copy.pcx")) == too_large;
      _exit(all ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "ended by a signal or not every reason was \"File too large\"";
   EXPECT_EQ(get(path("shot.pcx")), "old bytes");
   EXPECT_EQ(get(path("old.pcx")), "old copy");
   EXPECT_EQ(entries(), (std::vector<std::string>{"large.pcx", "old.pcx", "shot.pcx"}));
}

/* A writer that, before it writes, plays the user who can write the folder:
 * the file it is given is moved away under its name and a link to the
 * victim put in its place. */
struct SWAPPING_WRITE {
   std::string dir;
   std::string victim;
   std::string swapped; /* the name it found and replaced */
};

int swapping_writer(const char *path, void *context, REASON *)
{
   SWAPPING_WRITE *w = static_cast<SWAPPING_WRITE *>(context);
   char name[PATH_BUFFER_SIZE];
   const ssize_t n = readlink(path, name, sizeof name - 1);
   if (n <= 0)
      return 1;
   name[n] = '\0';
   w->swapped = name;
   if (rename(name, (w->dir + "/moved").c_str()) != 0 || symlink(w->victim.c_str(), name) != 0)
      return 1;
   FILE *f = fopen(path, "wb");
   if (!f)
      return 1;
   fputs("new bytes", f);
   return fclose(f) != 0;
}

TEST_F(SafeWriteTest, AFileSwappedUnderTheWriterIsNeitherFollowedNorRemoved)
{
   /* The writer writes the file it was given, whatever its name holds by
      then; the save is refused and nothing of what took the name is
      touched. */
   const std::string victim = path("victim/secret");
   ASSERT_EQ(mkdir(path("victim").c_str(), 0700), 0);
   put(victim, "the victim's bytes");
   ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
   put(path("shot.pcx"), "old bytes");
   ASSERT_EQ(chmod(path("shot.pcx").c_str(), 0644), 0);
   const struct {
      const char *name;
      const char *reason;
   } cases[] = {
      {"shot.pcx", "another file took the place of the temporary file beside it"},
      {"new.pcx", "another file took its place while it was being saved"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      SWAPPING_WRITE w = {dir, victim, ""};
      EXPECT_EQ(write_reason(path(c.name), swapping_writer, &w), c.reason);
      struct stat st;
      ASSERT_EQ(lstat(w.swapped.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link that took the name was removed";
      EXPECT_EQ(get(path("moved")), "new bytes") << "the file given was not the one written";
      EXPECT_EQ(get(victim), "the victim's bytes");
      ASSERT_EQ(stat(victim.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(get(path("shot.pcx")), "old bytes");
      unlink(w.swapped.c_str());
      unlink(path("moved").c_str());
   }
}

/* A victim of the race: a file outside the target, and what must stay of it. */
struct VICTIM {
   std::string path;
   uid_t uid;
   mode_t mode;
   std::string bytes;
};

class RaceTest : public SafeWriteAsUserTest {
 protected:
   void TearDown() override
   {
      stop_thief();
      SafeWriteAsUserTest::TearDown();
   }

   /* Starts the thief as the user, on the folder, with links to the victim. */
   void start_thief(uid_t uid, const std::string &folder, const std::string &victim)
   {
      int out[2];
      ASSERT_EQ(pipe(out), 0);
      thief = fork();
      ASSERT_GE(thief, 0);
      if (thief == 0) {
         dup2(out[1], STDOUT_FILENO);
         execl(TEMPORARY_THIEF, TEMPORARY_THIEF, std::to_string(uid).c_str(), folder.c_str(),
               victim.c_str(), static_cast<char *>(nullptr));
         _exit(127);
      }
      close(out[1]);
      char ready[6] = {};
      ASSERT_EQ(read(out[0], ready, 5), 5) << "the thief did not start";
      close(out[0]);
      ASSERT_STREQ(ready, "ready");
   }

   void stop_thief()
   {
      if (thief > 0) {
         kill(thief, SIGKILL);
         waitpid(thief, nullptr, 0);
         thief = -1;
      }
   }

   static VICTIM make_victim(const std::string &file, uid_t uid, mode_t mode)
   {
      VICTIM v = {file, uid, mode, "the victim's own bytes: " + file};
      put(file, v.bytes);
      EXPECT_EQ(chown(file.c_str(), uid, static_cast<gid_t>(uid)), 0);
      EXPECT_EQ(chmod(file.c_str(), mode), 0);
      return v;
   }

   static void expect_untouched(const VICTIM &v)
   {
      struct stat st;
      ASSERT_EQ(lstat(v.path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, v.uid) << v.path;
      EXPECT_EQ(st.st_mode & 07777, v.mode) << v.path;
      EXPECT_EQ(get(v.path), v.bytes);
   }

   pid_t thief = -1;
};

const int RACED_SAVES = 150;

/* Saves and copies over the target, one after the other, while the thief is
 * at work; the number that neither replaced the target as they should nor
 * were refused for a swapped temporary file. */
int raced_saves(const std::string &target, const std::string &source, uid_t target_owner)
{
   int wrong = 0;
   for (int i = 0; i < RACED_SAVES; i++) {
      FAKE_WRITE w = {"new bytes", 0, ""};
      const bool copy = i % 2 == 1;
      const std::string reason =
         copy ? copy_reason(source, target) : write_reason(target, fake_writer, &w);
      const bool refused_for_swap = reason.find("took the place") != std::string::npos;
      struct stat now;
      if (lstat(target.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) {
         /* The thief's link renamed onto the name between the last check and
            the rename (as they could have put it there themselves): reported,
            and the name made a file again, so that no later save follows the
            link. */
         wrong += !refused_for_swap;
         unlink(target.c_str());
         put_bytes(target, "old bytes");
         wrong += chown(target.c_str(), target_owner, target_owner) != 0 ||
                  chmod(target.c_str(), 0640) != 0;
         continue;
      }
      if (reason.empty() ? get_bytes(target) != (copy ? "copied bytes" : "new bytes")
                         : !refused_for_swap)
         wrong++;
   }
   return wrong;
}

TEST_F(RaceTest, AnotherUserSwappingTheTemporaryFileGetsNothing)
{
   /* Root, and an unprivileged user, save and copy over their own file in a
      folder that another user may write, and over that user's file in a
      sticky one (where the file beside it becomes theirs once complete);
      the other user swaps every temporary file for a link to a file of
      theirs or of root's as soon as it appears. Each save either replaces
      the target as it should or is refused with the target as it was, and
      no file outside the target ever changes. */
   const struct {
      const char *what;
      USER user;
      mode_t folder_mode;
      uid_t target_owner;
   } cases[] = {
      {"root, its own file", ROOT, 0777, 0},
      {"root, the thief's file in a sticky folder", ROOT, 01777, SOMEONE_ELSE},
      {"a user, their own file", UNPRIVILEGED, 0777, NOBODY},
   };
   ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
   ASSERT_EQ(mkdir(path("victims").c_str(), 0755), 0);
   const std::string work = path("work"), target = path("work/shot.pcx");
   const std::string source = path("source.pcx");
   put(source, "copied bytes");
   ASSERT_EQ(chmod(source.c_str(), 0644), 0);
   for (const auto &c : cases) {
      for (const uid_t victim_uid : {uid_t{0}, SOMEONE_ELSE, c.user.uid}) {
         SCOPED_TRACE(std::string(c.what) + ", a file of uid " + std::to_string(victim_uid));
         remove_scratch_dir(work);
         ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
         ASSERT_EQ(chmod(work.c_str(), c.folder_mode), 0);
         const VICTIM victim = make_victim(path("victims/secret"), victim_uid, 0600);
         put(target, "old bytes");
         ASSERT_EQ(chown(target.c_str(), c.target_owner, c.target_owner), 0);
         ASSERT_EQ(chmod(target.c_str(), 0640), 0);
         start_thief(SOMEONE_ELSE, work, victim.path);
         const int bad =
            run_as(c.user, [&] { return raced_saves(target, source, c.target_owner); });
         stop_thief();
         EXPECT_EQ(bad, 0) << "saves that neither succeeded nor were refused for the swap";
         expect_untouched(victim);
         struct stat st;
         ASSERT_EQ(lstat(target.c_str(), &st), 0);
         EXPECT_TRUE(S_ISREG(st.st_mode));
         EXPECT_EQ(st.st_uid, c.target_owner);
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         unlink(victim.path.c_str());
      }
   }
}

} // namespace
