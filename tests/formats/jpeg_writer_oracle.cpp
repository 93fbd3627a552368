#include "jpeg_writer_oracle.h"

#include <cstring>

/* cjpeg_bytes:
 *  cjpeg with the switches on one netpbm file; the bytes it wrote.
 */
BYTES cjpeg_bytes(const std::string &pnm, const std::string &jpeg,
                  const std::vector<std::string> &switches)
{
   std::vector<std::string> args = {"cjpeg"};
   args.insert(args.end(), switches.begin(), switches.end());
   args.insert(args.end(), {"-outfile", jpeg, pnm});
   if (run_tool(args) != 0)
      return {};
   return read_bytes(jpeg);
}

/* djpeg_samples:
 *  The samples djpeg decodes from a JPEG file (grey files as PGM).
 */
TEST_IMAGE djpeg_samples(const std::string &jpeg, const std::string &pnm)
{
   TEST_IMAGE image;
   if (run_tool({"djpeg", "-pnm", "-outfile", pnm, jpeg}) != 0 || !read_pnm(pnm, &image))
      return {};
   return image;
}

/* read_jpeg_frame:
 *  Walks the marker segments from SOI to the first frame header.
 */
JPEG_FRAME read_jpeg_frame(const BYTES &bytes)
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
