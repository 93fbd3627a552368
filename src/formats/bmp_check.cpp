/* The check that decides whether Allegro's load_bmp may read a file.
 *
 * Allegro 4.4 trusts the header's sizes and the RLE stream: a size that
 * overflows its arithmetic, a run past the end of a row or a stream cut short
 * makes it write outside its bitmap. The file's bytes are read here first,
 * the way load_bmp reads them, and only files whose every write lands inside
 * the image are let through. Nothing is allocated, and the time is bounded by
 * the file's size whatever its header declares.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmp_layout.h"
#include "byte_cursor.h"
#include "byte_order.h"
#include "formats_internal.h"
#include "signatures.h"

static const int INFO_SIZE_FIELD = 4;

/* Escape codes of an RLE stream, after a zero count. */
static const int RLE_END_OF_LINE = 0;
static const int RLE_END_OF_BITMAP = 1;
static const int RLE_DELTA = 2;

/* The most bytes a pixel takes in a file: 32-bit pixels, or a 1-bit
   image one pixel wide, whose rows are padded to 4 bytes; an RLE stream that
   a real encoder writes takes no more. */
static const long long MOST_BYTES_PER_PIXEL = 4;
/* Room for the headers, the masks, the palette and a gap before the pixels. */
static const long long HEADERS_ROOM = 1 << 20;
const long long LARGEST_BMP_FILE = MOST_IMAGE_PIXELS * MOST_BYTES_PER_PIXEL + HEADERS_ROOM;

/* An end-of-bitmap code or a delta lets a few bytes of RLE stand for an
   image of any size, and Allegro allocates and clears the whole 8-bit bitmap,
   with a row pointer for each row, before it reads the stream. RLE images
   whose bitmap takes more than one of the readers' largest images, 8192 rows
   of 8192 pixels with their row pointers, are refused: a tall and narrow
   image of the same pixels needs far more row pointers, and this keeps the
   load of a small file within a fraction of a second. */
static const int64_t ROW_POINTER_BYTES = sizeof(unsigned char *);
static const int64_t LARGEST_RLE_SIDE = 8192;
static const int64_t LARGEST_RLE_BITMAP_BYTES =
   LARGEST_RLE_SIDE * (LARGEST_RLE_SIDE + ROW_POINTER_BYTES);

/* The three masks of BI_BITFIELDS (red, green, blue) that Allegro reads. */
static const struct {
   int bits;
   uint32_t masks[MASK_COUNT];
} SUPPORTED_MASKS[] = {
   {16, {0x7C00, 0x03E0, 0x001F}},
   {16, {0xF800, 0x07E0, 0x001F}},
   {32, {0xFF0000, 0x00FF00, 0x0000FF}},
};

/* What the check needs of a BMP header. */
struct BMP_LAYOUT {
   int64_t width, height;
   int bits;
   uint32_t compression;
   uint32_t masks[MASK_COUNT];
   int64_t header_end;  /* first byte after the headers (and masks) */
   int64_t data_offset; /* the file header's offset of the pixel data */
   int os2;
};

/* read_bmp_layout:
 *  Reads the file header and the Windows or OS/2 information header (and the
 *  bit-field masks, if any) from the start of the bytes. Returns 0 for bytes
 *  that are too few, lack the signature or have another header type.
 */
static int read_bmp_layout(const unsigned char *data, size_t size, BMP_LAYOUT *layout)
{
   if (size < FILE_HEADER_SIZE + INFO_SIZE_FIELD ||
       memcmp(data, BMP_SIGNATURE, BMP_SIGNATURE_SIZE) != 0)
      return 0;
   layout->data_offset = get_le32(data + DATA_OFFSET_AT);
   const uint32_t info_size = get_le32(data + FILE_HEADER_SIZE);
   if (info_size != WIN_INFO_SIZE && info_size != OS2_INFO_SIZE)
      return 0;
   if (size < FILE_HEADER_SIZE + info_size)
      return 0;
   const unsigned char *info = data + FILE_HEADER_SIZE;
   layout->os2 = info_size == OS2_INFO_SIZE;
   layout->header_end = FILE_HEADER_SIZE + info_size;
   if (layout->os2) {
      layout->width = get_le16(info + 4);
      layout->height = get_le16(info + 6);
      layout->bits = static_cast<int>(get_le16(info + 10));
      layout->compression = BMP_RGB;
      return 1;
   }
   layout->width = static_cast<int32_t>(get_le32(info + 4));
   layout->height = static_cast<int32_t>(get_le32(info + 8));
   layout->bits = static_cast<int>(get_le16(info + 14));
   layout->compression = get_le32(info + 16);
   if (layout->compression == BMP_BITFIELDS) {
      if (size < static_cast<size_t>(layout->header_end) + MASKS_SIZE)
         return 0;
      const unsigned char *masks = data + layout->header_end;
      for (int i = 0; i < MASK_COUNT; i++)
         layout->masks[i] = get_le32(masks + 4 * i);
      layout->header_end += MASKS_SIZE;
   }
   return 1;
}

/* masks_are_supported:
 *  Whether the bit-field masks are the 5-5-5, 5-6-5 or 8-8-8 layout that
 *  Allegro decodes at the file's bit count. It looks at the red and blue masks
 *  only and would take any green mask for the one it expects.
 */
static int masks_are_supported(const BMP_LAYOUT *layout)
{
   for (const auto &entry : SUPPORTED_MASKS) {
      if (entry.bits == layout->bits && entry.masks[0] == layout->masks[0] &&
          entry.masks[1] == layout->masks[1] && entry.masks[2] == layout->masks[2])
         return 1;
   }
   return 0;
}

/* format_is_supported:
 *  Bit counts and compressions that load_bmp decodes as the format defines
 *  them. OS/2 bitmaps are never compressed and have no 16 or 32-bit form.
 */
static int format_is_supported(const BMP_LAYOUT *layout)
{
   const int bits = layout->bits;
   if (layout->os2)
      return bits == 1 || bits == 4 || bits == 8 || bits == 24;
   if (layout->compression == BMP_RGB)
      return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
   if (layout->compression == BMP_RLE8)
      return bits == 8;
   if (layout->compression == BMP_RLE4)
      return bits == 4;
   if (layout->compression == BMP_BITFIELDS)
      return masks_are_supported(layout);
   return 0;
}

/* is_rle:
 *  Whether the pixels are a run-length stream, of 8 or of 4 bits.
 */
static int is_rle(const BMP_LAYOUT *layout)
{
   return layout->compression == BMP_RLE8 || layout->compression == BMP_RLE4;
}

/* sizes_are_sound:
 *  Positive width and height (Allegro reads no top-down bitmap) of at most
 *  MOST_IMAGE_PIXELS, which Allegro's int arithmetic holds at any depth, RLE
 *  images within their own limit, and pixel data that starts after the
 *  headers and inside the file. Allegro reads bit-field pixels right after
 *  the masks whatever the offset says, so there the two must agree.
 */
static int sizes_are_sound(const BMP_LAYOUT *layout, int64_t file_size)
{
   if (layout->width <= 0 || layout->height <= 0)
      return 0;
   const int64_t pixels = layout->width * layout->height;
   if (pixels > MOST_IMAGE_PIXELS)
      return 0;
   if (is_rle(layout) &&
       layout->height * (layout->width + ROW_POINTER_BYTES) > LARGEST_RLE_BITMAP_BYTES)
      return 0;
   if (layout->data_offset < layout->header_end || layout->data_offset > file_size)
      return 0;
   if (layout->compression == BMP_BITFIELDS && layout->data_offset != layout->header_end)
      return 0;
   return 1;
}

/* uncompressed_data_is_complete:
 *  Whether the file holds every row, each padded to a multiple of 4 bytes,
 *  from the data offset on.
 */
static int uncompressed_data_is_complete(const BMP_LAYOUT *layout, int64_t file_size)
{
   const int64_t row_bytes = (layout->width * layout->bits + 31) / 32 * 4;
   return row_bytes * layout->height <= file_size - layout->data_offset;
}

/* absolute_run_bytes:
 *  Bytes that an absolute run of count pixels takes in the stream: RLE8 pads
 *  its bytes, RLE4 its nibbles, to a whole 16-bit word.
 */
static int absolute_run_bytes(const BMP_LAYOUT *layout, int count)
{
   if (layout->compression == BMP_RLE8)
      return count + (count & 1);
   return (count + 3) / 4 * 2;
}

/* skip_bytes:
 *  Passes over count bytes; 0 when the bytes end first.
 */
static int skip_bytes(BYTE_CURSOR *c, int count)
{
   if (c->size - c->at < static_cast<size_t>(count))
      return 0;
   c->at += static_cast<size_t>(count);
   return 1;
}

/* What one step of an RLE walk leads to. */
enum RLE_STEP { RLE_REFUSE, RLE_GO_ON, RLE_COMPLETE };

/* rle_escape_step:
 *  Follows the escape code after a zero count: end of line, end of bitmap,
 *  delta, or an absolute run of code pixels. x and row are the position.
 */
static RLE_STEP rle_escape_step(BYTE_CURSOR *c, const BMP_LAYOUT *layout, int code, int64_t *x,
                                int64_t *row)
{
   if (code == RLE_END_OF_LINE) {
      *x = 0;
      return --*row < 0 ? RLE_COMPLETE : RLE_GO_ON;
   }
   if (code == RLE_END_OF_BITMAP)
      return RLE_COMPLETE;
   if (code == RLE_DELTA) {
      const int dx = next_byte(c), dy = next_byte(c);
      if (dy == EOF)
         return RLE_REFUSE;
      *x += dx;
      *row -= dy;
      return *x > layout->width || *row < 0 ? RLE_REFUSE : RLE_GO_ON;
   }
   *x += code;
   if (*x > layout->width || !skip_bytes(c, absolute_run_bytes(layout, code)))
      return RLE_REFUSE;
   return RLE_GO_ON;
}

/* rle_stream_is_sound:
 *  Walks an RLE8 or RLE4 stream from the data offset the way load_bmp reads
 *  it, bottom row first. Every run, absolute run and delta must stay inside
 *  its row and the image, and the stream must end, with an end-of-bitmap code
 *  or the end of line of the top row, before the file does. Each step reads at
 *  least two bytes, so the walk is as long as the file at most.
 */
static int rle_stream_is_sound(const unsigned char *data, size_t size, const BMP_LAYOUT *layout)
{
   BYTE_CURSOR c = {data, size, static_cast<size_t>(layout->data_offset)};
   int64_t x = 0, row = layout->height - 1;
   RLE_STEP step = RLE_GO_ON;
   while (step == RLE_GO_ON) {
      const int count = next_byte(&c), code = next_byte(&c);
      if (code == EOF)
         return 0;
      if (count > 0) {
         x += count;
         step = x > layout->width ? RLE_REFUSE : RLE_GO_ON;
      } else {
         step = rle_escape_step(&c, layout, code, &x, &row);
      }
   }
   return step == RLE_COMPLETE;
}

/* bmp_data_is_safe:
 *  1 when Allegro's load_bmp_pf may be given these bytes: a Windows (40-byte)
 *  or OS/2 (12-byte) bitmap that it decodes in full without writing outside
 *  its bitmap. 0 for anything else.
 */
int bmp_data_is_safe(const unsigned char *data, size_t size, REASON *)
{
   const int64_t file_size = static_cast<int64_t>(size);
   BMP_LAYOUT layout;
   if (!read_bmp_layout(data, size, &layout))
      return 0;
   if (!format_is_supported(&layout) || !sizes_are_sound(&layout, file_size))
      return 0;
   if (is_rle(&layout))
      return rle_stream_is_sound(data, size, &layout);
   return uncompressed_data_is_complete(&layout, file_size);
}

/* bmp_file_is_safe:
 *  bmp_data_is_safe on the file's bytes, read as load_checked_bmp reads
 *  them; 0 for a file that cannot be read or is larger than LARGEST_BMP_FILE.
 */
int bmp_file_is_safe(const char *filename)
{
   size_t size = 0;
   unsigned char *data = read_whole_file(filename, LARGEST_BMP_FILE, &size, nullptr);
   if (!data)
      return 0;
   const int safe = bmp_data_is_safe(data, size, nullptr);
   free(data);
   return safe;
}
