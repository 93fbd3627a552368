/* What the C++ tests share. */
#include "test_support.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const int PNM_MAXVAL = 255;

/* read_bytes:
 *  The whole file, or nothing when it cannot be read.
 */
BYTES read_bytes(const std::string &path)
{
   BYTES bytes;
   FILE *f = fopen(path.c_str(), "rb");
   if (!f)
      return bytes;
   unsigned char block[65536];
   size_t n;
   while ((n = fread(block, 1, sizeof block, f)) > 0)
      bytes.insert(bytes.end(), block, block + n);
   fclose(f);
   return bytes;
}

/* write_bytes:
 *  Writes the bytes as the whole file.
 */
bool write_bytes(const std::string &path, const BYTES &bytes)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (!f)
      return false;
   const bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
   return fclose(f) == 0 && written;
}

/* file_exists:
 *  Whether anything, file or folder, exists at the path.
 */
bool file_exists(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0;
}

/* write_pnm:
 *  P6 for three channels, P5 for one, maximum value 255.
 */
bool write_pnm(const std::string &path, const TEST_IMAGE &image)
{
   const std::string head = std::string(image.channels == 1 ? "P5" : "P6") + "\n" +
                            std::to_string(image.w) + " " + std::to_string(image.h) + "\n" +
                            std::to_string(PNM_MAXVAL) + "\n";
   BYTES bytes(head.begin(), head.end());
   bytes.insert(bytes.end(), image.samples.begin(), image.samples.end());
   return write_bytes(path, bytes);
}

/* next_pnm_number:
 *  The next decimal number of a PNM header, skipping white space and
 *  comments, or -1; at stays on the byte after it.
 */
static long next_pnm_number(const BYTES &bytes, size_t *at)
{
   while (*at < bytes.size()) {
      if (bytes[*at] == '#') {
         while (*at < bytes.size() && bytes[*at] != '\n')
            (*at)++;
      } else if (bytes[*at] == ' ' || bytes[*at] == '\n' || bytes[*at] == '\t' ||
                 bytes[*at] == '\r') {
         (*at)++;
      } else {
         break;
      }
   }
   long value = -1;
   while (*at < bytes.size() && bytes[*at] >= '0' && bytes[*at] <= '9' && value < 1000000)
      value = (value < 0 ? 0 : value * 10) + (bytes[(*at)++] - '0');
   return value;
}

/* read_pnm:
 *  A binary PGM or PPM with 8-bit samples and nothing after them.
 */
bool read_pnm(const std::string &path, TEST_IMAGE *image)
{
   const BYTES bytes = read_bytes(path);
   if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
      return false;
   size_t at = 2;
   const long w = next_pnm_number(bytes, &at), h = next_pnm_number(bytes, &at);
   if (w <= 0 || h <= 0 || next_pnm_number(bytes, &at) != PNM_MAXVAL)
      return false;
   at++; /* the one white-space byte before the samples */
   const int channels = bytes[1] == '5' ? 1 : 3;
   if (at > bytes.size() || bytes.size() - at != static_cast<size_t>(w * h * channels))
      return false;
   image->w = static_cast<int>(w);
   image->h = static_cast<int>(h);
   image->channels = channels;
   image->samples.assign(bytes.begin() + static_cast<long>(at), bytes.end());
   image->colormap.clear();
   return true;
}

/* run_tool:
 *  Spawns the program with its standard streams pointed at the files given
 *  (and standard error at /dev/null), and waits for it.
 */
int run_tool(const std::vector<std::string> &args, const std::string &input_path,
             const std::string &output_path)
{
   std::vector<char *> argv;
   argv.reserve(args.size() + 1);
   for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
   argv.push_back(nullptr);
   posix_spawn_file_actions_t actions;
   if (posix_spawn_file_actions_init(&actions) != 0)
      return -1;
   if (!input_path.empty())
      posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
   if (!output_path.empty())
      posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   pid_t pid;
   const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
   posix_spawn_file_actions_destroy(&actions);
   if (spawned != 0)
      return -1;
   int status;
   if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
      return -1;
   return WEXITSTATUS(status);
}

/* words:
 *  Splits at white space.
 */
std::vector<std::string> words(const std::string &line)
{
   std::vector<std::string> out;
   std::istringstream in(line);
   std::string word;
   while (in >> word)
      out.push_back(word);
   return out;
}

/* make_scratch_dir:
 *  A new, empty folder under /tmp named after what it holds.
 */
std::string make_scratch_dir(const char *what)
{
   std::string tmpl = std::string("/tmp/pixscope-") + what + "-XXXXXX";
   std::vector<char> name(tmpl.begin(), tmpl.end());
   name.push_back('\0');
   return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

/* remove_scratch_dir:
 *  Removes a folder made by make_scratch_dir with everything in it; a test
 *  may have made parts of it read-only.
 */
void remove_scratch_dir(const std::string &dir)
{
   if (dir.rfind("/tmp/pixscope-", 0) != 0)
      return;
   std::error_code error;
   for (const auto &entry : std::filesystem::recursive_directory_iterator(dir, error)) {
      if (entry.is_directory(error))
         chmod(entry.path().c_str(), 0700);
   }
   chmod(dir.c_str(), 0700);
   std::filesystem::remove_all(dir, error);
}
