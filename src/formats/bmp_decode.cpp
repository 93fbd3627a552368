/* BMP pixels that Allegro's reader cannot be given as they are, decoded here
 * into a 40-byte bottom-up file it reads: bit fields of any order and width,
 * 64-bit pixels, 2 bits per pixel, OS/2's RLE24, and RLE8 and RLE4 streams
 * whose runs cover their rows' padding too (ImageMagick writes RLE8 so).
 *
 * Palette pixels become 8 bits with the file's own colour table; the others
 * 24 bits, each channel of v in a mask of max scaled to round(v * 255 / max),
 * alpha left out. 64-bit pixels hold signed 2.13 fixed-point linear light,
 * turned into sRGB. Nothing is read beyond the file's bytes, and the output
 * is never larger than an image of the readers' pixel limit.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bmp_layout.h"
#include "byte_order.h"
#include "formats_internal.h"

static const int INDEX_BITS = 8, RGB_BITS = 24, RGB_BYTES = 3;
static const int MOST_COLOURS = 256;
static const uint32_t BI_RGB_FIELD = 0;

/* 64-bit pixels: four 16-bit channels, blue, green, red, alpha; 1.0 is
   1 << 13. */
static const int WIDE_BITS = 64, WIDE_CHANNEL_BYTES = 2;
static const double WIDE_ONE = 8192.0;
static const int WIDE_VALUES = 1 << 16;

int start_bmp_output(BMP_OUTPUT *output, int64_t width, int64_t height, int bits,
                     const unsigned char *colours, int colour_count, REASON *reason)
{
   const size_t colours_size = static_cast<size_t>(colour_count) * 4;
   const size_t offset = FILE_HEADER_SIZE + WIN_INFO_SIZE + colours_size;
   output->row_bytes = static_cast<size_t>(bmp_row_bytes(width, bits));
   output->height = height;
   output->size = offset + output->row_bytes * static_cast<size_t>(height);
   output->file = static_cast<unsigned char *>(calloc(output->size, 1));
   if (!output->file) {
      refuse_no_memory(reason);
      return 0;
   }
   unsigned char *f = output->file;
   f[0] = 'B';
   f[1] = 'M';
   set_le32(f + FILE_SIZE_AT, static_cast<uint32_t>(output->size));
   set_le32(f + DATA_OFFSET_AT, static_cast<uint32_t>(offset));
   unsigned char *info = f + FILE_HEADER_SIZE;
   set_le32(info, WIN_INFO_SIZE);
   set_le32(info + 4, static_cast<uint32_t>(width));
   set_le32(info + 8, static_cast<uint32_t>(height));
   info[12] = 1; /* planes */
   info[14] = static_cast<unsigned char>(bits);
   set_le32(info + 16, BI_RGB_FIELD);
   set_le32(info + 32, static_cast<uint32_t>(colour_count));
   if (colours_size)
      memcpy(info + WIN_INFO_SIZE, colours, colours_size);
   output->pixels = f + offset;
   return 1;
}

unsigned char *output_row(const BMP_OUTPUT *output, int64_t y)
{
   return output->pixels + static_cast<size_t>(output->height - 1 - y) * output->row_bytes;
}

BMP_CHANNEL bmp_channel_of(uint32_t mask)
{
   BMP_CHANNEL c = {0, 0};
   if (mask == 0)
      return c;
   while (!(mask & 1)) {
      mask >>= 1;
      c.shift++;
   }
   c.max = mask;
   return c;
}

unsigned char bmp_channel_value(uint32_t pixel, BMP_CHANNEL c)
{
   const uint64_t v = (pixel >> c.shift) & c.max;
   return static_cast<unsigned char>((v * 255 + c.max / 2) / c.max);
}

int masks_are_sound(int bits, const uint32_t *masks, REASON *reason)
{
   static const char *const names[ALL_MASKS] = {"red", "green", "blue", "alpha"};
   uint32_t seen = 0;
   for (int i = 0; i < ALL_MASKS; i++) {
      const uint32_t m = masks[i];
      if (m == 0 && i != ALPHA_MASK) {
         refuse(reason, "BMP bit-field mask of %s is 0", names[i]);
         return 0;
      }
      if (bits < 32 && (m >> bits) != 0) {
         refuse(reason, "BMP bit-field mask of %s lies beyond %d bits", names[i], bits);
         return 0;
      }
      const BMP_CHANNEL c = bmp_channel_of(m);
      if (m != 0 && ((c.max + 1) & c.max) != 0) {
         refuse(reason, "BMP bit-field mask of %s is not one run of bits", names[i]);
         return 0;
      }
      if (seen & m) {
         refuse(reason, "BMP bit-field masks overlap");
         return 0;
      }
      seen |= m;
   }
   return 1;
}

int bmp_source_rows(const unsigned char *data, size_t size, const BMP_HEADER *header,
                    int64_t height, BMP_SOURCE_ROWS *rows, REASON *reason)
{
   rows->first = data + header->data_offset;
   rows->row_bytes = bmp_row_bytes(header->width, header->bits);
   rows->top_down = header->height < 0;
   rows->height = height;
   const int64_t held = static_cast<int64_t>(size - header->data_offset) / rows->row_bytes;
   if (held < height) {
      refuse_ends_in_row(reason, held + 1, height);
      return 0;
   }
   return 1;
}

const unsigned char *bmp_row_in_file(const BMP_SOURCE_ROWS *rows, int64_t y)
{
   const int64_t stored = rows->top_down ? y : rows->height - 1 - y;
   return rows->first + stored * rows->row_bytes;
}

uint32_t bmp_pixel_at(const unsigned char *row, int64_t x, int bits)
{
   if (bits == 16)
      return get_le16(row + x * 2);
   if (bits == 24)
      return row[x * 3] | static_cast<uint32_t>(get_le16(row + x * 3 + 1)) << 8;
   return get_le32(row + x * 4);
}

static int decode_bitfields(const unsigned char *data, size_t size, const BMP_HEADER *header,
                            int64_t height, BMP_OUTPUT *out, REASON *reason)
{
   BMP_SOURCE_ROWS rows;
   if (!masks_are_sound(header->bits, header->masks, reason) ||
       !bmp_source_rows(data, size, header, height, &rows, reason) ||
       !start_bmp_output(out, header->width, height, RGB_BITS, nullptr, 0, reason))
      return 0;
   const BMP_CHANNEL r = bmp_channel_of(header->masks[0]), g = bmp_channel_of(header->masks[1]),
                     b = bmp_channel_of(header->masks[2]);
   for (int64_t y = 0; y < height; y++) {
      const unsigned char *in = bmp_row_in_file(&rows, y);
      unsigned char *o = output_row(out, y);
      for (int64_t x = 0; x < header->width; x++) {
         const uint32_t p = bmp_pixel_at(in, x, header->bits);
         o[x * RGB_BYTES] = bmp_channel_value(p, b);
         o[x * RGB_BYTES + 1] = bmp_channel_value(p, g);
         o[x * RGB_BYTES + 2] = bmp_channel_value(p, r);
      }
   }
   return 1;
}

/* srgb_table:
 *  The 8-bit sRGB value of every 16-bit 2.13 fixed-point linear value.
 */
static unsigned char *srgb_table(REASON *reason)
{
   unsigned char *table = static_cast<unsigned char *>(malloc(WIDE_VALUES));
   if (!table) {
      refuse_no_memory(reason);
      return nullptr;
   }
   for (int i = 0; i < WIDE_VALUES; i++) {
      double v = static_cast<int16_t>(static_cast<uint16_t>(i)) / WIDE_ONE;
      v = v < 0 ? 0 : v > 1 ? 1 : v;
      const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055;
      table[i] = static_cast<unsigned char>(lround(s * 255));
   }
   return table;
}

static int decode_wide(const unsigned char *data, size_t size, const BMP_HEADER *header,
                       int64_t height, BMP_OUTPUT *out, REASON *reason)
{
   BMP_SOURCE_ROWS rows;
   if (!bmp_source_rows(data, size, header, height, &rows, reason))
      return 0;
   unsigned char *table = srgb_table(reason);
   if (!table)
      return 0;
   if (!start_bmp_output(out, header->width, height, RGB_BITS, nullptr, 0, reason)) {
      free(table);
      return 0;
   }
   for (int64_t y = 0; y < height; y++) {
      const unsigned char *in = bmp_row_in_file(&rows, y);
      unsigned char *o = output_row(out, y);
      for (int64_t x = 0; x < header->width; x++)
         for (int i = 0; i < RGB_BYTES; i++)
            o[x * RGB_BYTES + i] = table[get_le16(in + x * 8 + i * WIDE_CHANNEL_BYTES)];
   }
   free(table);
   return 1;
}

/* colour_table:
 *  The file's colour table as 4-byte entries (an OS/2 1.x file's 3-byte
 *  ones widened), at most 256 of them and as many as lie before the pixels.
 *  The count is left in *count; 0 entries is no fault, as for Allegro.
 */
static void colour_table(const unsigned char *data, const BMP_HEADER *header, unsigned char *table,
                         int *count)
{
   const size_t room = header->data_offset - header->headers_end;
   size_t n = room / header->colour_bytes;
   if (n > MOST_COLOURS)
      n = MOST_COLOURS;
   for (size_t i = 0; i < n; i++) {
      memcpy(table + 4 * i, data + header->headers_end + i * header->colour_bytes, 3);
      table[4 * i + 3] = 0;
   }
   *count = static_cast<int>(n);
}

static int decode_two_bits(const unsigned char *data, size_t size, const BMP_HEADER *header,
                           int64_t height, BMP_OUTPUT *out, REASON *reason)
{
   BMP_SOURCE_ROWS rows;
   unsigned char table[MOST_COLOURS * 4];
   int count = 0;
   colour_table(data, header, table, &count);
   if (!bmp_source_rows(data, size, header, height, &rows, reason) ||
       !start_bmp_output(out, header->width, height, INDEX_BITS, table, count, reason))
      return 0;
   for (int64_t y = 0; y < height; y++) {
      const unsigned char *in = bmp_row_in_file(&rows, y);
      unsigned char *o = output_row(out, y);
      for (int64_t x = 0; x < header->width; x++)
         o[x] = (in[x / 4] >> (6 - 2 * (x % 4))) & 3;
   }
   return 1;
}

/* decode_rle:
 *  An RLE8 or RLE4 stream into 8-bit indices, or RLE24 into 24 bits. The
 *  runs of a row may cover its padding, as far as the row of an uncompressed
 *  file of the width would reach; what they give past the width is dropped.
 */
static int decode_rle(const unsigned char *data, size_t size, const BMP_HEADER *header,
                      int64_t height, BMP_OUTPUT *out, REASON *reason)
{
   const int bits = header->coding == CODING_RLE24  ? RGB_BITS
                    : header->coding == CODING_RLE8 ? 8
                                                    : 4;
   if (header->height < 0) {
      refuse_layout(reason, "top-down BMP with RLE compression");
      return 0;
   }
   if (header->bits != bits) {
      refuse_layout(reason, "BMP with RLE%d at %d bits per pixel", bits, header->bits);
      return 0;
   }
   if (!rle_size_is_allowed(header->width, height, bits, reason))
      return 0;
   unsigned char table[MOST_COLOURS * 4];
   int count = 0;
   if (bits != RGB_BITS)
      colour_table(data, header, table, &count);
   const int64_t padded = bmp_row_bytes(header->width, bits) * 8 / bits;
   RLE_IMAGE image = {header->width, height, padded, bits, nullptr, 0};
   if (!rle_stream_is_sound(data, size, header->data_offset, &image, reason) ||
       !start_bmp_output(out, header->width, height, bits == RGB_BITS ? RGB_BITS : INDEX_BITS,
                         table, count, reason))
      return 0;
   image.out = out->pixels;
   image.out_row_bytes = out->row_bytes;
   rle_stream_is_sound(data, size, header->data_offset, &image, nullptr);
   return 1;
}

unsigned char *decode_bmp_pixels(const unsigned char *data, size_t size, const BMP_HEADER *header,
                                 size_t *out_size, REASON *reason)
{
   const int64_t height = header->height < 0 ? -header->height : header->height;
   BMP_OUTPUT out = {};
   int decoded = 0;
   if (header->coding == CODING_BITFIELDS)
      decoded = decode_bitfields(data, size, header, height, &out, reason);
   else if (header->coding == CODING_RGB && header->bits == WIDE_BITS)
      decoded = decode_wide(data, size, header, height, &out, reason);
   else if (header->coding == CODING_RGB && header->bits == 2)
      decoded = decode_two_bits(data, size, header, height, &out, reason);
   else
      decoded = decode_rle(data, size, header, height, &out, reason);
   if (!decoded) {
      free(out.file);
      return nullptr;
   }
   *out_size = out.size;
   return out.file;
}
