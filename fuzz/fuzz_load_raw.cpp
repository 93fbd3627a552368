/* libFuzzer target for load_raw. Each input is a RAW file; the result, if
 * any, is read through and destroyed. A header may claim up to 32767 x 32767
 * pixels: the reader's own limit refuses what is too large, so every input
 * goes to it as it is. An image must have the size its header gave the size
 * reader.
 */
#include "formats_internal.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   start_allegro();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   const char *file = input_as_file(data, size);
   PALETTE pal;
   BITMAP *bmp = load_raw(file, pal);
   if (bmp) {
      expect_header_size(read_raw_size, file, bmp);
      touch_bitmap(bmp);
      destroy_bitmap(bmp);
   }
   return 0;
}
