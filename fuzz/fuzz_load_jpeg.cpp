/* libFuzzer target for load_jpeg_ex. Each input is a JPEG file, loaded twice:
 * at 8 bits per pixel (the viewer's depth) and at one of the other depths,
 * with the greyscale option taken from the input's size so that every path
 * gets its turn without changing the file format.
 *
 * A frame header may claim up to 65500 x 65500 pixels in a few bytes: the
 * reader's own limit refuses what is too large before libjpeg decodes
 * anything, so every input goes to it as it is.
 */
#include "formats_internal.h"
#include "fuzz_input.h"

static const int OTHER_DEPTHS[] = {15, 16, 24, 32};

/* load_at:
 *  One load at the given depth; the result is read through and destroyed.
 *  An image must have the size that its header gave the size reader.
 */
static void load_at(const char *file, int depth, int greyscale)
{
   PALETTE pal;
   const JPEG_LOAD_OPTIONS options = {greyscale};
   set_color_depth(depth);
   BITMAP *bmp = load_jpeg_ex(file, pal, &options);
   set_color_depth(VIEWER_DEPTH);
   if (bmp) {
      expect_header_size(read_jpeg_size, file, bmp);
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
   const char *file = input_as_file(data, size);
   const int greyscale = static_cast<int>(size & 1);
   load_at(file, VIEWER_DEPTH, greyscale);
   load_at(file, OTHER_DEPTHS[(size >> 1) & 3], greyscale);
   return 0;
}
