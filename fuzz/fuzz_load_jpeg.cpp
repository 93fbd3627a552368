/* libFuzzer target for load_jpeg_ex. Each input is a JPEG file, loaded twice:
 * at 8 bits per pixel (the viewer's depth) and at one of the other depths,
 * with the greyscale option taken from the input's size so that every path
 * gets its turn without changing the file format.
 *
 * A frame header may claim up to 65500 x 65500 pixels in a few bytes, which
 * libjpeg then decodes from nothing; inputs whose header (read with libjpeg's
 * memory source) claims more than a bound are skipped, so that the fuzzer
 * measures the reader, not the allocator.
 */
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "formats.h"
#include "reader_fuzz_input.h"

static const unsigned long most_jpeg_pixels = 1 << 18;
static const int other_depths[] = {15, 16, 24, 32};

struct header_error_mgr {
   jpeg_error_mgr pub;
   jmp_buf jump;
};

/* header_error_exit:
 *  A header libjpeg cannot read is left for the reader to refuse.
 */
static void header_error_exit(j_common_ptr cinfo)
{
   longjmp(reinterpret_cast<header_error_mgr *>(cinfo->err)->jump, 1);
}

/* silent_message:
 *  Warnings of the size check are nobody's business.
 */
static void silent_message(j_common_ptr, int) {}

/* size_is_fuzzable:
 *  False when the header reads and claims more than most_jpeg_pixels.
 */
static bool size_is_fuzzable(const uint8_t *data, size_t size)
{
   jpeg_decompress_struct cinfo;
   header_error_mgr err;
   volatile bool fuzzable = true;
   cinfo.err = jpeg_std_error(&err.pub);
   err.pub.error_exit = header_error_exit;
   err.pub.emit_message = silent_message;
   if (setjmp(err.jump) == 0) {
      jpeg_create_decompress(&cinfo);
      jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
      jpeg_read_header(&cinfo, TRUE);
      fuzzable =
         static_cast<unsigned long>(cinfo.image_width) * cinfo.image_height <= most_jpeg_pixels;
   }
   jpeg_destroy_decompress(&cinfo);
   return fuzzable;
}

/* load_at:
 *  One load at the given depth; the result is read through and destroyed.
 */
static void load_at(const char *file, int depth, int greyscale)
{
   PALETTE pal;
   const JPEG_LOAD_OPTIONS options = {greyscale};
   set_color_depth(depth);
   BITMAP *bmp = load_jpeg_ex(file, pal, &options);
   set_color_depth(8);
   if (bmp) {
      touch_bitmap(bmp);
      destroy_bitmap(bmp);
   }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   start_allegro();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (!size_is_fuzzable(data, size))
      return 0;
   const char *file = input_as_file(data, size);
   const int greyscale = static_cast<int>(size & 1);
   load_at(file, 8, greyscale);
   load_at(file, other_depths[(size >> 1) & 3], greyscale);
   return 0;
}
