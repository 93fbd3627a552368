/* The PCX file layout that the check, the rewriting and the size reader all
 * read: the header's fields, the run-length code, and which pairs of bits
 * per pixel and planes a file may have. Inside the formats library only. */
#ifndef PIXSCOPE_PCX_LAYOUT_H
#define PIXSCOPE_PCX_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "files.h"

constexpr size_t PCX_HEADER_SIZE = 128;

/* Offsets in the header. */
constexpr size_t PCX_ENCODING_AT = 2;
constexpr size_t PCX_BITS_AT = 3;
constexpr size_t PCX_XMIN_AT = 4;
constexpr size_t PCX_YMIN_AT = 6;
constexpr size_t PCX_XMAX_AT = 8;
constexpr size_t PCX_YMAX_AT = 10;
constexpr size_t PCX_COLOUR_MAP_AT = 16; /* 16 entries of red, green, blue */
constexpr size_t PCX_PLANES_AT = 65;
constexpr size_t PCX_BYTES_PER_LINE_AT = 66;

constexpr int PCX_MAP_ENTRIES = 16;
constexpr int PCX_ENTRY_SIZE = 3;

constexpr int PCX_UNCOMPRESSED = 0;
constexpr int PCX_RLE = 1;

/* A byte with both top bits set is a run count in its low six bits. */
constexpr int PCX_RUN_FLAGS = 0xC0;
constexpr int PCX_RUN_COUNT_MASK = 0x3F;

/* The 256-colour palette of an 8-bit file follows the pixels: a mark byte,
   then 256 entries. */
constexpr int PCX_PALETTE_MARK = 12;
constexpr int PCX_PALETTE_ENTRIES = 256;
constexpr size_t PCX_PALETTE_SIZE = 1 + PCX_PALETTE_ENTRIES * PCX_ENTRY_SIZE;

/* What the header says, judged sound by read_pcx_header. */
struct PCX_HEADER {
   int encoding;
   int bits; /* per pixel in each plane */
   int planes;
   int64_t width, height;
   int64_t bytes_per_line; /* of each plane */
};

/* The header of a PCX file of a layout PIXSCOPE reads (1, 2, 4 or 8 bits in
   one plane, 1 bit in 2 to 4 planes, 8 bits in 3 or 4), run-length encoded
   or not, whose window is within MOST_IMAGE_PIXELS and whose rows hold it.
   0 with the reason refused for any other. */
int read_pcx_header(const unsigned char *data, size_t size, PCX_HEADER *header, REASON *reason);

/* The two layouts Allegro's load_pcx_pf reads as they are: run-length
   encoded, 8 bits in one plane or in three. */
int pcx_is_allegro_layout(const PCX_HEADER *header);

/* For a file of Allegro's layouts: the offset after its run-length rows,
   each whole as load_pcx_pf reads it (0 with the reason for a row cut short
   or a run past a row's end), and the first palette mark at or after the
   pixels, where Allegro reads the 256-colour palette (NULL: none). */
size_t pcx_rows_end(const unsigned char *data, size_t size, const PCX_HEADER *header,
                    REASON *reason);
const unsigned char *pcx_palette_mark(const unsigned char *data, size_t size, size_t pixels_end);

/* pcx_rewrite.cpp: a file of any other layout, rewritten into one of
   Allegro's (a new buffer, free it with free, *out_size long). NULL with no
   refusal when the bytes are already of Allegro's layouts; NULL with the
   reason refused when they cannot be read. Pixels missing from a file cut
   short are index 0 and missing palette entries black, and the reason says
   it is damaged. */
unsigned char *rewrite_pcx_for_allegro(const unsigned char *data, size_t size, size_t *out_size,
                                       REASON *reason);

#endif
