/* libFuzzer target for load_raw. Each input is a RAW file; the result, if
 * any, is read through and destroyed.
 *
 * A header may ask for up to 32767 x 32767 pixels, or for a size that malloc
 * must refuse; the reader makes no check of its own. Such inputs are skipped
 * here so that the fuzzer measures the reader, not the allocator.
 */
#include "formats.h"
#include "reader_fuzz_input.h"

static const long long most_raw_pixels = 1 << 22;

/* header_word:
 *  A header word as the reader takes it: signed big-endian, and all ones from
 *  a missing low byte on.
 */
static int header_word(const uint8_t *data, size_t size, size_t at)
{
   if (at + 1 >= size)
      return -1;
   const int bits = data[at] << 8 | data[at + 1];
   return bits >= 0x8000 ? bits - 0x10000 : bits;
}

/* size_is_fuzzable:
 *  False when the header asks create_bitmap for a negative or very large
 *  number of bytes.
 */
static bool size_is_fuzzable(const uint8_t *data, size_t size)
{
   const long long pixels =
      static_cast<long long>(header_word(data, size, 8)) * header_word(data, size, 10);
   return pixels >= 0 && pixels <= most_raw_pixels;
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
   PALETTE pal;
   BITMAP *bmp = load_raw(input_as_file(data, size), pal);
   if (bmp) {
      touch_bitmap(bmp);
      destroy_bitmap(bmp);
   }
   return 0;
}
