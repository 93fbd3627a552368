/* BMP files of every form their writers use, rewritten for Allegro's reader.
 *
 * Allegro 4.4 reads the 40-byte Windows header (and the 12-byte OS/2 one)
 * with rows stored bottom-up, 1 to 32 bits per pixel, RLE8 and RLE4, and the
 * 5-5-5, 5-6-5 and 8-8-8 bit fields right after the header; nothing else.
 * Files of the other header forms (OS/2 2.x, 52 and 56 bytes, V4, V5), with
 * their rows top-down, or with a colour table before bit-field pixels hold
 * pixels Allegro decodes once they are put under a 40-byte header, and so
 * they are: the same bytes, the rows in bottom-up order, the masks right
 * after the header. The 5-5-5 and 5-6-5 pixels thus keep Allegro's own
 * scaling. Pixels Allegro cannot decode at all (other bit fields, 2 and 64
 * bits, RLE24, a JPEG or PNG inside, RLE rows longer than the width) are
 * decoded here (bmp_decode.cpp, bmp_embedded.cpp). Whatever comes out goes
 * through the same check as any file.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bmp_layout.h"
#include "byte_order.h"
#include "formats_internal.h"

/* rle_overruns_width:
 *  An RLE8 or RLE4 stream of the bit count it names whose runs leave the
 *  width: ImageMagick's, of a width that is not a multiple of 4, run to the
 *  row's padding.
 */
static int rle_overruns_width(const unsigned char *data, size_t size, const BMP_HEADER *h)
{
   const int bits = h->coding == CODING_RLE8 ? 8 : h->coding == CODING_RLE4 ? 4 : 0;
   if (bits == 0 || h->bits != bits || h->height <= 0)
      return 0;
   const RLE_IMAGE image = {h->width, h->height, h->width, bits, nullptr, 0};
   return !rle_stream_is_sound(data, size, h->data_offset, &image, nullptr);
}

/* needs_decoding:
 *  Pixels that no rewriting of the headers lets Allegro decode.
 */
static int needs_decoding(const unsigned char *data, size_t size, const BMP_HEADER *h)
{
   switch (h->coding) {
   case CODING_RLE24:
   case CODING_JPEG:
   case CODING_PNG:
      return 1;
   case CODING_RGB:
      return h->bits == 2 || h->bits == 64;
   case CODING_BITFIELDS:
      /* Allegro's 16-bit reader takes the top bit for colour: a 5-5-5 file
         with its alpha bit set would show other colours. */
      return (h->bits == 16 || h->bits == 32) &&
             (!masks_allegro_reads(h->bits, h->masks) || (h->bits == 16 && h->masks[ALPHA_MASK]));
   default:
      return rle_overruns_width(data, size, h);
   }
}

/* allegro_reads_headers:
 *  Headers that Allegro reads as they are: a 40-byte Windows header or the
 *  OS/2 1.x one, rows bottom-up, bit-field pixels right after the masks.
 */
static int allegro_reads_headers(const BMP_HEADER *h)
{
   if (h->info_size == OS2_INFO_SIZE)
      return 1;
   if (h->info_size != WIN_INFO_SIZE || h->os2 || h->height < 0)
      return 0;
   return h->coding != CODING_BITFIELDS ||
          (h->compression == BMP_BITFIELDS && h->data_offset == h->headers_end);
}

static uint32_t windows_compression(BMP_CODING coding)
{
   switch (coding) {
   case CODING_RLE8:
      return BMP_RLE8;
   case CODING_RLE4:
      return BMP_RLE4;
   case CODING_BITFIELDS:
      return BMP_BITFIELDS;
   default:
      return BMP_RGB;
   }
}

/* write_headers:
 *  The file header and a 40-byte header of the source's fields, the height
 *  made positive, the pixels at data_offset.
 */
static void write_headers(unsigned char *out, const BMP_HEADER *h, size_t out_size,
                          size_t data_offset)
{
   memset(out, 0, FILE_HEADER_SIZE + WIN_INFO_SIZE);
   out[0] = 'B';
   out[1] = 'M';
   set_le32(out + FILE_SIZE_AT, static_cast<uint32_t>(out_size));
   set_le32(out + DATA_OFFSET_AT, static_cast<uint32_t>(data_offset));
   unsigned char *info = out + FILE_HEADER_SIZE;
   set_le32(info, WIN_INFO_SIZE);
   set_le32(info + 4, static_cast<uint32_t>(h->width));
   set_le32(info + 8, static_cast<uint32_t>(h->height < 0 ? -h->height : h->height));
   info[12] = 1; /* planes */
   info[14] = static_cast<unsigned char>(h->bits);
   info[15] = static_cast<unsigned char>(h->bits >> 8);
   set_le32(info + 16, windows_compression(h->coding));
   set_le32(info + 20, h->image_size);
}

/* rewrite_headers:
 *  The same pixels under a 40-byte header: the masks right after it, the
 *  colour table (none before bit-field pixels, which Allegro reads right
 *  after the masks), the rows turned over where they are stored top-down.
 */
static unsigned char *rewrite_headers(const unsigned char *data, size_t size, const BMP_HEADER *h,
                                      size_t *out_size, REASON *reason)
{
   const int fields = h->coding == CODING_BITFIELDS;
   int64_t row_bytes = 0;
   const int64_t rows = -h->height;
   if (h->height < 0) {
      if (h->coding != CODING_RGB && !fields) {
         refuse_layout(reason, "top-down BMP with RLE compression");
         return nullptr;
      }
      row_bytes = bmp_row_bytes(h->width, h->bits);
      if (row_bytes == 0) {
         refuse_layout(reason, "BMP with %d bits per pixel", h->bits);
         return nullptr;
      }
      const int64_t held = static_cast<int64_t>(size - h->data_offset);
      if (row_bytes > held / rows) {
         refuse_ends_in_row(reason, held / row_bytes + 1, rows);
         return nullptr;
      }
   }
   if (fields && !masks_are_sound(h->bits, h->masks, reason))
      return nullptr;
   const size_t masks_size = fields ? MASKS_SIZE : 0;
   const size_t colours_size = fields ? 0 : h->data_offset - h->headers_end;
   const size_t data_offset = FILE_HEADER_SIZE + WIN_INFO_SIZE + masks_size + colours_size;
   const size_t pixels_size = size - h->data_offset;
   const size_t total = data_offset + pixels_size;
   unsigned char *out = static_cast<unsigned char *>(malloc(total));
   if (!out) {
      refuse_no_memory(reason);
      return nullptr;
   }
   write_headers(out, h, total, data_offset);
   unsigned char *at = out + FILE_HEADER_SIZE + WIN_INFO_SIZE;
   if (fields)
      memcpy(at, h->masks_at, MASKS_SIZE);
   memcpy(at + masks_size, data + h->headers_end, colours_size);
   const unsigned char *pixels = data + h->data_offset;
   if (row_bytes == 0) {
      memcpy(out + data_offset, pixels, pixels_size);
   } else {
      /* Rows turned over; whatever follows the last row stays after them. */
      const size_t rows_size = static_cast<size_t>(row_bytes * rows);
      for (int64_t y = 0; y < rows; y++)
         memcpy(out + data_offset + (rows - 1 - y) * row_bytes, pixels + y * row_bytes,
                static_cast<size_t>(row_bytes));
      memcpy(out + data_offset + rows_size, pixels + rows_size, pixels_size - rows_size);
   }
   *out_size = total;
   return out;
}

int rewrite_bmp_for_allegro(const unsigned char *data, size_t size, unsigned char **out,
                            size_t *out_size, REASON *reason)
{
   *out = nullptr;
   *out_size = 0;
   BMP_HEADER h;
   if (!read_bmp_header(data, size, &h, reason))
      return 0;
   if (h.coding == CODING_HUFFMAN) {
      refuse_layout(reason, "BMP with OS/2 Huffman 1D coding");
      return 0;
   }
   if (!bmp_sizes_are_sound(&h, size, reason))
      return 0;
   if (needs_decoding(data, size, &h)) {
      *out = h.coding == CODING_JPEG || h.coding == CODING_PNG
                ? decode_embedded_image(data, size, &h, out_size, reason)
                : decode_bmp_pixels(data, size, &h, out_size, reason);
      return *out != nullptr;
   }
   if (allegro_reads_headers(&h))
      return 1;
   *out = rewrite_headers(data, size, &h, out_size, reason);
   return *out != nullptr;
}
