/* Helpers shared by the reader tests. */
#include "reader_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

/* open_fd_count:
 *  Counts the entries of /proc/self/fd (less the one the count itself uses).
 */
int open_fd_count()
{
   DIR *dir = opendir("/proc/self/fd");
   if (!dir)
      return -1;
   int count = 0;
   while (const dirent *entry = readdir(dir)) {
      if (entry->d_name[0] != '.')
         count++;
   }
   closedir(dir);
   return count - 1;
}

/* start_stderr_capture:
 *  Points descriptor 2 at a file until stop_stderr_capture.
 */
bool start_stderr_capture(STDERR_CAPTURE *capture, const std::string &path)
{
   fflush(stderr);
   const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
   if (fd < 0)
      return false;
   capture->saved_fd = dup(2);
   capture->path = path;
   dup2(fd, 2);
   close(fd);
   return capture->saved_fd >= 0;
}

/* stop_stderr_capture:
 *  Restores descriptor 2 and returns what was written meanwhile.
 */
std::string stop_stderr_capture(STDERR_CAPTURE *capture)
{
   fflush(stderr);
   dup2(capture->saved_fd, 2);
   close(capture->saved_fd);
   capture->saved_fd = -1;
   const BYTES bytes = read_bytes(capture->path);
   return std::string(bytes.begin(), bytes.end());
}

/* little_endian:
 *  An unsigned little-endian number of size bytes at offset at.
 */
static unsigned long little_endian(const BYTES &bytes, size_t at, int size)
{
   unsigned long value = 0;
   for (int i = size - 1; i >= 0; i--)
      value = (value << 8) | bytes[at + static_cast<size_t>(i)];
   return value;
}

/* read_bmp8:
 *  An uncompressed 8-bit Windows BMP: the colour map (stored B, G, R, 0) and
 *  the rows (stored bottom first, padded to four bytes).
 */
bool read_bmp8(const std::string &path, TEST_IMAGE *image)
{
   const BYTES bytes = read_bytes(path);
   if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
      return false;
   const unsigned long data_at = little_endian(bytes, 10, 4);
   const unsigned long info_size = little_endian(bytes, 14, 4);
   image->w = static_cast<int>(little_endian(bytes, 18, 4));
   image->h = static_cast<int>(little_endian(bytes, 22, 4));
   image->channels = 1;
   if (little_endian(bytes, 28, 2) != 8 || little_endian(bytes, 30, 4) != 0)
      return false;
   unsigned long entries = little_endian(bytes, 46, 4);
   if (entries == 0)
      entries = 256;
   const size_t map_at = 14 + info_size;
   const size_t stride = (static_cast<size_t>(image->w) + 3) & ~static_cast<size_t>(3);
   if (map_at + entries * 4 > data_at || data_at + stride * image->h > bytes.size())
      return false;
   image->colormap.clear();
   for (unsigned long i = 0; i < entries; i++) {
      image->colormap.push_back(bytes[map_at + i * 4 + 2]);
      image->colormap.push_back(bytes[map_at + i * 4 + 1]);
      image->colormap.push_back(bytes[map_at + i * 4]);
   }
   image->samples.clear();
   for (int y = image->h - 1; y >= 0; y--) {
      const size_t row = data_at + stride * static_cast<size_t>(y);
      image->samples.insert(image->samples.end(), bytes.begin() + static_cast<long>(row),
                            bytes.begin() + static_cast<long>(row) + image->w);
   }
   return true;
}

/* pattern_image:
 *  Gradients in red and green, stripes in blue and a few hard edges, so that
 *  the quantizer has more than 256 colours to choose from.
 */
TEST_IMAGE pattern_image(int w, int h)
{
   TEST_IMAGE image;
   image.w = w;
   image.h = h;
   image.channels = 3;
   const int x_span = w > 1 ? w - 1 : 1, y_span = h > 1 ? h - 1 : 1;
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
         const bool box = x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2;
         image.samples.push_back(static_cast<unsigned char>(box ? 250 : x * 255 / x_span));
         image.samples.push_back(static_cast<unsigned char>(box ? 20 : y * 255 / y_span));
         image.samples.push_back(static_cast<unsigned char>(((x / 4 + y / 4) % 2) ? 200 : 40));
      }
   }
   return image;
}

struct FIXTURE_ERROR {
   jpeg_error_mgr pub;
   jmp_buf jump;
};

/* fixture_error_exit:
 *  libjpeg's fatal errors in the helpers below: back to their setjmp.
 */
static void fixture_error_exit(j_common_ptr cinfo)
{
   longjmp(reinterpret_cast<FIXTURE_ERROR *>(cinfo->err)->jump, 1);
}

/* write_cmyk_jpeg:
 *  A w x h picture of four-component CMYK samples, stored as CMYK (no YCCK
 *  transform), which ImageMagick does not write.
 */
bool write_cmyk_jpeg(const std::string &path, int w, int h)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (!f)
      return false;
   jpeg_compress_struct cinfo;
   FIXTURE_ERROR err;
   unsigned char *row = static_cast<unsigned char *>(malloc(static_cast<size_t>(w) * 4));
   if (!row) {
      fclose(f);
      return false;
   }
   cinfo.err = jpeg_std_error(&err.pub);
   err.pub.error_exit = fixture_error_exit;
   if (setjmp(err.jump)) {
      jpeg_destroy_compress(&cinfo);
      free(row);
      fclose(f);
      return false;
   }
   jpeg_create_compress(&cinfo);
   jpeg_stdio_dest(&cinfo, f);
   cinfo.image_width = static_cast<JDIMENSION>(w);
   cinfo.image_height = static_cast<JDIMENSION>(h);
   cinfo.input_components = 4;
   cinfo.in_color_space = JCS_CMYK;
   jpeg_set_defaults(&cinfo);
   jpeg_set_colorspace(&cinfo, JCS_CMYK);
   jpeg_start_compress(&cinfo, TRUE);
   while (cinfo.next_scanline < cinfo.image_height) {
      for (int x = 0; x < w; x++) {
         row[x * 4] = static_cast<unsigned char>(x * 255 / w);
         row[x * 4 + 1] = static_cast<unsigned char>(cinfo.next_scanline * 255 / h);
         row[x * 4 + 2] = 60;
         row[x * 4 + 3] = 10;
      }
      JSAMPROW rows[1] = {row};
      jpeg_write_scanlines(&cinfo, rows, 1);
   }
   jpeg_finish_compress(&cinfo);
   jpeg_destroy_compress(&cinfo);
   free(row);
   return fclose(f) == 0;
}

/* jpeg_colour_space:
 *  The J_COLOR_SPACE libjpeg reads from the file's header, or -1.
 */
int jpeg_colour_space(const std::string &path)
{
   FILE *f = fopen(path.c_str(), "rb");
   if (!f)
      return -1;
   jpeg_decompress_struct cinfo;
   FIXTURE_ERROR err;
   cinfo.err = jpeg_std_error(&err.pub);
   err.pub.error_exit = fixture_error_exit;
   if (setjmp(err.jump)) {
      jpeg_destroy_decompress(&cinfo);
      fclose(f);
      return -1;
   }
   jpeg_create_decompress(&cinfo);
   jpeg_stdio_src(&cinfo, f);
   jpeg_read_header(&cinfo, TRUE);
   const int space = cinfo.jpeg_color_space;
   jpeg_destroy_decompress(&cinfo);
   fclose(f);
   return space;
}

/* __asan_default_options:
 *  Some cases ask create_bitmap for sizes malloc must refuse (a negative
 *  height times a positive width); under AddressSanitizer malloc then has to
 *  return NULL as it does elsewhere instead of ending the test.
 */
extern "C" const char *__asan_default_options()
{
   return "allocator_may_return_null=1";
}
