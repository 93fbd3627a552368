/*
 * Checks the order of file names and the list of pictures built from the command line's arguments.
 * The list tests fill a scratch folder with small files, build a list with make_file_list and then
 * fill it with read_file_list. Some change the folder and call read_file_list again on the same
 * list, which must then follow the disk. free_file_list ends each list's use.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "open.h"

namespace {

TEST(NaturalOrder, NumbersByValueLettersWithoutCase)
{
   // Listed in the expected order. Equal numbers put the one with more leading zeros first
   // (shot07, shot7), but only a full tie gets that far: shot10 ends sooner and so precedes
   // shot010b. The 20-digit number is too large for 64 bits, so values cannot be compared by
   // converting them to integers.
   const char *const ordered[] = {"a.raw",
                                  "shot1",
                                  "shot2",
                                  "Shot3",
                                  "shot07",
                                  "shot7",
                                  "shot10",
                                  "shot010b",
                                  "shot10b",
                                  "shot99999999999999999999",
                                  "shot100000000000000000000",
                                  "zeta"};
   const int n = sizeof ordered / sizeof ordered[0];
   for (int i = 0; i < n; i++) {
      EXPECT_EQ(natural_compare(ordered[i], ordered[i]), 0) << ordered[i];
      // Each name meets all later ones, not just its neighbour, and in both directions, so an
      // order that contradicts itself fails.
      for (int j = i + 1; j < n; j++) {
         EXPECT_LT(natural_compare(ordered[i], ordered[j]), 0) << ordered[i] << " " << ordered[j];
         EXPECT_GT(natural_compare(ordered[j], ordered[i]), 0) << ordered[j] << " " << ordered[i];
      }
   }
   /* Names equal but for case go in byte order, so the order is total. */
   EXPECT_LT(natural_compare("Shot", "shot"), 0);
}

class FileListTest : public ::testing::Test {
 protected:
   std::string dir;
   void SetUp() override
   {
      // A writable array, because mkdtemp replaces the X characters in place.
      char pattern[] = "/tmp/pixscope-list-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir = pattern;
   }
   void TearDown() override
   {
      std::string command = "rm -rf '" + dir + "'";
      ASSERT_EQ(system(command.c_str()), 0);
   }
   std::string path(const std::string &name) const
   {
      return dir + "/" + name;
   }
   void write(const std::string &name, const std::string &bytes) const
   {
      FILE *f = fopen(path(name).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
   }
   // Cuts the scratch folder and its slash off each path, so every listed path must lie under dir;
   // a file in a subfolder keeps that part, as in sub/s9.raw.
   std::vector<std::string> names(const FILE_LIST &list) const
   {
      std::vector<std::string> out;
      out.reserve(static_cast<size_t>(list.count));
      for (int i = 0; i < list.count; i++)
         out.push_back(list.paths[i] + dir.size() + 1);
      return out;
   }
   // Builds the list and reads it once. The paths also serve as the names given. The strings last
   // only until this returns, while tests go on using the list.
   void make(FILE_LIST *list, std::vector<std::string> args) const
   {
      std::vector<char *> paths;
      paths.reserve(args.size());
      for (std::string &a : args)
         paths.push_back(&a[0]);
      ASSERT_EQ(make_file_list(list, paths.data(), paths.data(), static_cast<int>(paths.size())),
                0);
      ASSERT_EQ(read_file_list(list), 0);
   }
};

// Opening bytes padded with zeros and no real picture behind them: the tests expect these to be
// listed, so listing must not depend on a full decode. The zeros are added by count because a
// plain literal would end at the first one.
const std::string RAW = std::string("mhwanh") + std::string(26, '\0');
const std::string PCX = std::string("\x0a\x05\x01\x08", 4) + std::string(124, '\0');
const std::string BMP = "BM" + std::string(60, '\0');
const std::string JPEG = std::string("\xff\xd8\xff\xe0", 4) + std::string(20, '\0');

TEST_F(FileListTest, AFolderGivesItsPicturesByContentInNaturalOrder)
{
   write("shot10.pcx", PCX);
   write("shot2.dat", RAW); /* a RAW under another name: in */
   write("Shot3", BMP);     /* no extension: in */
   write("photo.jpg", JPEG);
   write("panasonic.raw", "RAW!"); /* the extension of a format, not its content: out */
   write("notes.txt", "hello");
   write(".hidden.pcx", PCX);
   write(".pixscope-AbC123", RAW); /* a temporary file of a save */
   // The pipe and the folder carry a picture's extension, so their names alone would let them in.
   // A plain open of a pipe without a writer would also block, and the test would hang.
   ASSERT_EQ(mkfifo(path("pipe.pcx").c_str(), 0600), 0);
   ASSERT_EQ(mkdir(path("folder.pcx").c_str(), 0700), 0);
   FILE_LIST list;
   make(&list, {dir});
   EXPECT_EQ(names(list),
             (std::vector<std::string>{"photo.jpg", "shot2.dat", "Shot3", "shot10.pcx"}));
   free_file_list(&list);
}

TEST_F(FileListTest, OneFileStandsForItsFolderAndIsKeptWhateverItHolds)
{
   write("a.pcx", PCX);
   write("b.txt", "not a picture");
   write("c.bmp", BMP);
   FILE_LIST list;
   make(&list, {path("b.txt")});
   EXPECT_EQ(names(list), (std::vector<std::string>{"a.pcx", "b.txt", "c.bmp"}));
   // Positions count from 0, so the second name is 1.
   EXPECT_EQ(find_in_list(&list, path("b.txt").c_str()), 1);
   /* Read again: a new picture comes in, a removed one goes. */
   write("b2.raw", RAW);
   unlink(path("a.pcx").c_str());
   ASSERT_EQ(read_file_list(&list), 0);
   EXPECT_EQ(names(list), (std::vector<std::string>{"b.txt", "b2.raw", "c.bmp"}));
   // Being named on the command line keeps a file only while it exists. Once it is gone, its
   // folder still supplies the rest.
   unlink(path("b.txt").c_str());
   ASSERT_EQ(read_file_list(&list), 0);
   EXPECT_EQ(names(list), (std::vector<std::string>{"b2.raw", "c.bmp"}));
   free_file_list(&list);
}

TEST_F(FileListTest, SeveralFilesInTheOrderGivenLosingOnlyThoseGone)
{
   write("z.pcx", PCX);
   write("a.bmp", BMP);
   write("junk", "junk");
   write("other.raw", RAW);
   ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
   write("sub/s10.raw", RAW);
   write("sub/s9.raw", RAW);
   FILE_LIST list;
   // The folder is replaced on the spot by its pictures in natural order, while the arguments
   // around it keep their places. The junk file stays because it was named itself, and the missing
   // one survives the first read.
   make(&list, {path("z.pcx"), path("junk"), path("sub"), path("a.bmp"), path("missing")});
   EXPECT_EQ(names(list), (std::vector<std::string>{"z.pcx", "junk", "sub/s9.raw", "sub/s10.raw",
                                                    "a.bmp", "missing"}));
   unlink(path("z.pcx").c_str());
   write("sub/s1.pcx", PCX);
   // The second read drops both the deleted z.pcx and the file that never existed, and takes up
   // the new picture inside sub.
   ASSERT_EQ(read_file_list(&list), 0);
   EXPECT_EQ(names(list), (std::vector<std::string>{"junk", "sub/s1.pcx", "sub/s9.raw",
                                                    "sub/s10.raw", "a.bmp"}));
   free_file_list(&list);
}

/* Beside each path, the name messages give: the argument itself, or a
   folder's file under the folder as given (bare for a FILE without one). */
TEST_F(FileListTest, EachFileIsNamedAsGiven)
{
   ASSERT_EQ(mkdir(path("qa").c_str(), 0700), 0);
   write("qa/one.raw", RAW);
   write("qa/two.pcx", PCX);
   write("other.bmp", BMP);
   // paths holds the real locations, given the spelling the user typed, and names the expected
   // result. The two inputs go in separately, so /one.raw can stand for a file at the root while
   // the real one lies in the scratch folder. A folder given as qa/ must not gain a second slash.
   const struct {
      const char *name;
      std::vector<std::string> paths, given, names;
   } cases[] = {
      {"a file with its folder",
       {path("qa/one.raw")},
       {"qa/one.raw"},
       {"qa/one.raw", "qa/two.pcx"}},
      {"a bare file", {path("qa/two.pcx")}, {"two.pcx"}, {"one.raw", "two.pcx"}},
      {"a file at the top", {path("qa/one.raw")}, {"/one.raw"}, {"/one.raw", "/two.pcx"}},
      {"a folder and a file",
       {path("qa"), path("other.bmp")},
       {"qa/", "./other.bmp"},
       {"qa/one.raw", "qa/two.pcx", "./other.bmp"}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<char *> paths;
      std::vector<const char *> given;
      paths.reserve(c.paths.size());
      given.reserve(c.given.size());
      for (const std::string &p : c.paths)
         paths.push_back(const_cast<char *>(p.c_str()));
      for (const std::string &g : c.given)
         given.push_back(g.c_str());
      FILE_LIST list;
      ASSERT_EQ(make_file_list(&list, paths.data(), given.data(), static_cast<int>(paths.size())),
                0);
      ASSERT_EQ(read_file_list(&list), 0);
      // Must stop the test on a mismatch, since the loop below indexes the expected names by the
      // list's count.
      ASSERT_EQ(list.count, static_cast<int>(c.names.size()));
      for (int i = 0; i < list.count; i++)
         EXPECT_EQ(list.names[i], c.names[static_cast<size_t>(i)]) << list.paths[i];
      free_file_list(&list);
   }
}

TEST_F(FileListTest, AFolderWithoutPicturesGivesAnEmptyList)
{
   write("notes.txt", "hello");
   FILE_LIST list;
   make(&list, {dir});
   // Finding no pictures is not an error: make has already checked that both calls returned 0.
   EXPECT_EQ(list.count, 0);
   free_file_list(&list);
}

} // namespace
