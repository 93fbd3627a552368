#include "jpeg_writer_oracle.h"

#include <cstdio>
#include <cstring>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* read_file_bytes:
 *  The whole file, or nothing when it cannot be read.
 */
std::vector<unsigned char> read_file_bytes(const std::string &path)
{
   std::vector<unsigned char> bytes;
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

/* file_exists:
 *  Whether anything, file or folder, exists at the path.
 */
bool file_exists(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0;
}

/* write_pnm:
 *  A binary PGM or PPM of maxval 255, as cjpeg reads it.
 */
bool write_pnm(const std::string &path, const SAMPLE_IMAGE &image)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (!f)
      return false;
   fprintf(f, "P%d\n%d %d\n255\n", image.components == 1 ? 5 : 6, image.w, image.h);
   fwrite(image.samples.data(), 1, image.samples.size(), f);
   return fclose(f) == 0;
}

/* read_pnm_number:
 *  The next decimal number of a netpbm header (djpeg writes no comments).
 */
static int read_pnm_number(FILE *f)
{
   int v = -1;
   if (fscanf(f, "%d", &v) != 1)
      return -1;
   return v;
}

/* read_pnm:
 *  A binary PGM or PPM of maxval 255; an empty image on any fault.
 */
SAMPLE_IMAGE read_pnm(const std::string &path)
{
   SAMPLE_IMAGE image;
   FILE *f = fopen(path.c_str(), "rb");
   if (!f)
      return image;
   char magic[3] = {0};
   const bool header_read = fread(magic, 1, 2, f) == 2;
   const int w = read_pnm_number(f), h = read_pnm_number(f), maxval = read_pnm_number(f);
   const int components = strcmp(magic, "P5") == 0 ? 1 : strcmp(magic, "P6") == 0 ? 3 : 0;
   if (header_read && components && w > 0 && h > 0 && maxval == 255 && fgetc(f) != EOF) {
      image.samples.resize(static_cast<size_t>(w) * h * components);
      if (fread(image.samples.data(), 1, image.samples.size(), f) == image.samples.size()) {
         image.w = w;
         image.h = h;
         image.components = components;
      }
   }
   fclose(f);
   return image;
}

/* run_tool:
 *  Spawns the program without a shell, so that no argument needs quoting,
 *  and waits for it.
 */
int run_tool(const std::vector<std::string> &args)
{
   std::vector<char *> argv;
   argv.reserve(args.size() + 1);
   for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
   argv.push_back(nullptr);
   pid_t pid;
   if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      return -1;
   int status;
   if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
      return -1;
   return WEXITSTATUS(status);
}

/* cjpeg_bytes:
 *  cjpeg with the switches on one netpbm file; the bytes it wrote.
 */
std::vector<unsigned char> cjpeg_bytes(const std::string &pnm, const std::string &jpeg,
                                       const std::vector<std::string> &switches)
{
   std::vector<std::string> args = {"cjpeg"};
   args.insert(args.end(), switches.begin(), switches.end());
   args.insert(args.end(), {"-outfile", jpeg, pnm});
   if (run_tool(args) != 0)
      return {};
   return read_file_bytes(jpeg);
}

/* djpeg_samples:
 *  The samples djpeg decodes from a JPEG file (grey files as PGM).
 */
SAMPLE_IMAGE djpeg_samples(const std::string &jpeg, const std::string &pnm)
{
   if (run_tool({"djpeg", "-pnm", "-outfile", pnm, jpeg}) != 0)
      return {};
   return read_pnm(pnm);
}

/* read_jpeg_frame:
 *  Walks the marker segments from SOI to the first frame header.
 */
JPEG_FRAME read_jpeg_frame(const std::vector<unsigned char> &bytes)
{
   JPEG_FRAME frame;
   if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
      return frame;
   size_t pos = 2;
   bool first_segment = true;
   while (pos + 4 <= bytes.size() && bytes[pos] == 0xFF) {
      const int marker = bytes[pos + 1];
      const size_t length = (bytes[pos + 2] << 8) | bytes[pos + 3];
      const unsigned char *body = &bytes[pos + 4];
      if (pos + 2 + length > bytes.size() || length < 2)
         return frame;
      if (first_segment && marker == 0xE0 && length >= 7 && memcmp(body, "JFIF", 5) == 0)
         frame.jfif = true;
      first_segment = false;
      const bool sof =
         marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (sof && length >= 8) {
         frame.found = true;
         frame.marker = marker;
         frame.precision = body[0];
         frame.h = (body[1] << 8) | body[2];
         frame.w = (body[3] << 8) | body[4];
         frame.components = body[5];
         return frame;
      }
      pos += 2 + length;
   }
   return frame;
}
