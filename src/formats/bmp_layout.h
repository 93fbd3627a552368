/* The BMP file layout that the check, the rewriting and the decoders read:
 * header sizes, field offsets, compression values, the bit-field masks, and
 * the one reading of a header of any form. Inside the formats library only. */
#ifndef PIXSCOPE_BMP_LAYOUT_H
#define PIXSCOPE_BMP_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "files.h"

/* Sizes of the file header and of the information headers by their form.
   OS/2 2.x headers may be cut anywhere from 16 bytes to their full 64, the
   fields left out taken as 0; 52 and 56 bytes are Windows forms between the
   40-byte header and V4, with the masks inside. */
constexpr uint32_t FILE_HEADER_SIZE = 14;
constexpr uint32_t OS2_INFO_SIZE = 12;
constexpr uint32_t OS2V2_SHORTEST_INFO_SIZE = 16;
constexpr uint32_t OS2V2_INFO_SIZE = 64;
constexpr uint32_t WIN_INFO_SIZE = 40;
constexpr uint32_t V2_INFO_SIZE = 52;
constexpr uint32_t V3_INFO_SIZE = 56;
constexpr uint32_t V4_INFO_SIZE = 108;
constexpr uint32_t V5_INFO_SIZE = 124;

/* The red, green and blue masks of bit-field compression, four bytes each,
   and the alpha mask after them where there is one. */
constexpr int MASK_COUNT = 3;
constexpr uint32_t MASKS_SIZE = MASK_COUNT * 4;
constexpr int ALPHA_MASK = 3;
constexpr int ALL_MASKS = 4;

/* Offsets in the file of the file header's fields. */
constexpr size_t FILE_SIZE_AT = 2;
constexpr size_t DATA_OFFSET_AT = 10;

/* Compression field values. 3 and 4 mean Huffman 1D and RLE24 in an OS/2
   file, bit fields and a JPEG inside in a Windows one. */
constexpr uint32_t BMP_RGB = 0;
constexpr uint32_t BMP_RLE8 = 1;
constexpr uint32_t BMP_RLE4 = 2;
constexpr uint32_t BMP_BITFIELDS = 3;
constexpr uint32_t BMP_JPEG = 4;
constexpr uint32_t BMP_PNG = 5;
constexpr uint32_t BMP_ALPHABITFIELDS = 6;

/* How the pixels are stored, whatever the header's form calls it. */
enum BMP_CODING {
   CODING_RGB,
   CODING_RLE8,
   CODING_RLE4,
   CODING_RLE24,
   CODING_BITFIELDS,
   CODING_JPEG,
   CODING_PNG,
   CODING_HUFFMAN,
};

/* A BMP header of any form, as far as it lies inside the file. */
struct BMP_HEADER {
   uint32_t info_size;
   int os2;               /* an OS/2 header, of either version */
   int os2_short;         /* the 12-byte OS/2 1.x header: 16-bit sizes, 3-byte colours */
   int64_t width, height; /* the height negative for rows stored top-down */
   int bits;
   uint32_t compression; /* the field as it is */
   BMP_CODING coding;
   uint32_t masks[ALL_MASKS];     /* bit fields only; an alpha mask of 0 where none */
   const unsigned char *masks_at; /* the red, green and blue masks in the file */
   uint32_t image_size;
   size_t headers_end; /* first byte after the headers and any masks after them */
   size_t data_offset;
   size_t colour_bytes; /* 3 or 4 per colour-table entry */
};

/* Reads the file and information headers, and the masks where there are any.
   0 with a reason for bytes that are no BMP, a header of no known form, or one
   cut short. */
int read_bmp_header(const unsigned char *data, size_t size, BMP_HEADER *header, REASON *reason);

/* The start of every reading of a header: the signature and the size of the
   information header; then whether a header of that size is all there. */
int read_bmp_info_size(const unsigned char *data, size_t size, uint32_t *info_size, REASON *reason);
int bmp_info_is_whole(size_t size, uint32_t info_size, REASON *reason);

/* 0 with a reason for pixel data that starts inside the headers or past the
   end of the file. */
int bmp_data_offset_is_sound(int64_t data_offset, int64_t headers_end, int64_t file_size,
                             REASON *reason);

/* 0 with a reason for a header whose size (rows stored either way up) is
   none or past the pixel limit, or whose pixel data does not lie in the
   file. */
int bmp_sizes_are_sound(const BMP_HEADER *h, size_t size, REASON *reason);

/* The bytes of one stored row of uncompressed pixels, padded to 4 bytes. */
int64_t bmp_row_bytes(int64_t width, int bits);

/* 1 when the red, green and blue masks are a layout Allegro decodes at that
   bit count (5-5-5 or 5-6-5 at 16, 8-8-8 at 32). */
int masks_allegro_reads(int bits, const uint32_t *masks);

/* 0 with a reason for masks Allegro's layouts aside that cannot be decoded:
   a colour mask of 0, masks that overlap, that are not one run of bits or lie
   beyond the pixel's bits. */
int masks_are_sound(int bits, const uint32_t *masks, REASON *reason);

/* A run-length stream (RLE8, RLE4 or OS/2's RLE24, by bits) walked from
   start, bottom row first, as its readers read it. Every run must end within
   row_limit pixels of its row's start (the width, or more where the writer's
   runs cover the row's padding), and the stream must end, with an end of
   bitmap or the end of the top row, before the bytes do. With out, each pixel
   inside the width is stored there, one byte (the index) or three (blue,
   green, red) a pixel, in rows of out_row_bytes stored bottom-up; pixels the
   stream skips are left as they were. */
struct RLE_IMAGE {
   int64_t width, height, row_limit;
   int bits;
   unsigned char *out;
   size_t out_row_bytes;
};
int rle_size_is_allowed(int64_t width, int64_t height, int bits, REASON *reason);
/* Whether a picture that a few bytes may stand for (RLE, a JPEG or PNG
   inside) is small enough to decode at bytes_per_pixel; the reason names it
   as what when it is not. */
int stand_in_size_is_allowed(int64_t width, int64_t height, int bytes_per_pixel, const char *what,
                             REASON *reason);
int rle_stream_is_sound(const unsigned char *data, size_t size, size_t start,
                        const RLE_IMAGE *image, REASON *reason);

/* The decoders' results: a new 40-byte bottom-up BMP (free it with free) of
   8 bits with a colour table, or of 24 bits, that load_bmp_pf reads; NULL
   with a reason when the pixels cannot be decoded. */
unsigned char *decode_bmp_pixels(const unsigned char *data, size_t size, const BMP_HEADER *header,
                                 size_t *out_size, REASON *reason);
unsigned char *decode_embedded_image(const unsigned char *data, size_t size,
                                     const BMP_HEADER *header, size_t *out_size, REASON *reason);

/* A bit-field channel: its place in a pixel and its largest value; and the
   value of a pixel's channel widened to 8 bits, round(v x 255 / max). */
struct BMP_CHANNEL {
   int shift;
   uint64_t max;
};
BMP_CHANNEL bmp_channel_of(uint32_t mask);
unsigned char bmp_channel_value(uint32_t pixel, BMP_CHANNEL c);

/* The stored rows of uncompressed pixels: 0 with the reason when the file
   holds fewer than height of them; then the row holding image row y,
   counted from the top, and one pixel of 16, 24 or 32 bits in a row. */
struct BMP_SOURCE_ROWS {
   const unsigned char *first;
   int64_t row_bytes, height;
   int top_down;
};
int bmp_source_rows(const unsigned char *data, size_t size, const BMP_HEADER *header,
                    int64_t height, BMP_SOURCE_ROWS *rows, REASON *reason);
const unsigned char *bmp_row_in_file(const BMP_SOURCE_ROWS *rows, int64_t y);
uint32_t bmp_pixel_at(const unsigned char *row, int64_t x, int bits);

/* The output form the decoders share: the headers and colour table written,
   pixels zeroed; row_of gives the start of an image row counted from the top.
   NULL when there is no memory. */
struct BMP_OUTPUT {
   unsigned char *file;
   size_t size;
   unsigned char *pixels;
   size_t row_bytes;
   int64_t height;
};
int start_bmp_output(BMP_OUTPUT *output, int64_t width, int64_t height, int bits,
                     const unsigned char *colours, int colour_count, REASON *reason);
unsigned char *output_row(const BMP_OUTPUT *output, int64_t y);

#endif
