/* What the formats library keeps to itself, its tests and its fuzzers: the
 * limits, the checks and rewriting that guard Allegro's readers, the reading
 * of whole files, the size readers, and the one wording of every reason.
 * Programs see the formats through formats.h only.
 */
#ifndef PIXSCOPE_FORMATS_INTERNAL_H
#define PIXSCOPE_FORMATS_INTERNAL_H

#include "formats.h"

/* The largest image any reader gives back: MOST_IMAGE_SIDE x MOST_IMAGE_SIDE
 * pixels. A header that claims more is refused before anything is allocated
 * for its pixels, so that a small file costs no more time and memory than an
 * image of this size, whatever size its header claims. */
constexpr int MOST_IMAGE_SIDE = 8192;
constexpr long long MOST_IMAGE_PIXELS = static_cast<long long>(MOST_IMAGE_SIDE) * MOST_IMAGE_SIDE;

/* Allegro's 6-bit palette components and the files' 8-bit ones: shifted by
 * this many bits (63 <-> 252). */
constexpr int PALETTE_SHIFT = 2;

/* The sizes the readers ask create_bitmap for: 1 when width x height is
 * from 0 to MOST_IMAGE_PIXELS (two negative sizes multiply to a positive
 * count, and create_bitmap gives them a bitmap without pixels). */
int image_size_is_allowed(int w, int h);

/* The size an image's header claims, read without decoding or allocating
 * anything for the pixels: 0 with *w and *h set when the header reads, -1
 * with the reason when it cannot be read (no such file, not of the format). */
int read_raw_size(const char *filename, int *w, int *h, REASON *reason);
int read_jpeg_size(const char *filename, int *w, int *h, REASON *reason);
int decode_jpeg_to_memory(FILE *stream, DECODED_PICTURE *picture, REASON *reason);
int read_pcx_size(const char *filename, int *w, int *h, REASON *reason);

/* Checks run before Allegro's own BMP and PCX readers, which write outside
 * their bitmap on malformed files: 1 when load_bmp_pf / load_pcx_pf may read
 * these bytes, 0 when they must not be given them. They only read the bytes. */
int bmp_data_is_safe(const unsigned char *data, size_t size, REASON *reason);
int pcx_data_is_safe(const unsigned char *data, size_t size, REASON *reason);

/* The largest BMP and PCX files that an image the checks let through could
 * need; larger files are refused before they are read. */
extern const long long LARGEST_BMP_FILE;
extern const long long LARGEST_PCX_FILE;

/* bmp_rewrite.cpp: a BMP of a form Allegro does not read (the OS/2 2.x,
 * 52-, 56-byte, V4 and V5 headers, rows stored top-down, pixels Allegro
 * cannot decode) as a 40-byte bottom-up file that it reads: the same pixels
 * where only the headers differ, else the pixels decoded into 8 bits with a
 * colour table or 24 bits. 1 with *out a new buffer (free it with free) of
 * *out_size bytes; 1 with *out NULL when the bytes are of a form Allegro
 * reads (the check then judges them as they are); 0 with a reason when they
 * cannot be rewritten (a form not read, a malformed file). */
int rewrite_bmp_for_allegro(const unsigned char *data, size_t size, unsigned char **out,
                            size_t *out_size, REASON *reason);

/* checked_readers.cpp: the file read into memory once, checked there, and
 * the same bytes given to Allegro's reader through a memory PACKFILE; a BMP
 * of today's forms is rewritten first. */
BITMAP *load_checked_bmp(const char *filename, RGB *pal, REASON *reason);
BITMAP *load_checked_pcx(const char *filename, RGB *pal, REASON *reason);

/* true_colour.cpp: load_checked_bmp and load_checked_pcx at the depth the
 * header calls for: 8 bits for a palette file, 24 or 32 for true colour. */
BITMAP *load_bmp_own_colours(const char *filename, RGB *pal, REASON *reason);
BITMAP *load_pcx_own_colours(const char *filename, RGB *pal, REASON *reason);

/* The depth those reads are made at, judged from a file's first n bytes:
   8 for a palette file, 24 or 32 for true colour (32 for a BMP's own 32-bit
   pixels). */
int bmp_header_depth(const unsigned char *head, size_t n);
int pcx_header_depth(const unsigned char *head, size_t n);

/* jpeg_reader.cpp: a grey JPEG as load_jpeg reads it at 8 bits, a colour one
 * at 24 bits, and a CMYK or YCCK one too, turned into RGB (which load_jpeg
 * refuses: libjpeg offers no such conversion). */
BITMAP *load_jpeg_own_colours(const char *filename, RGB *pal, REASON *reason);

/* The bytes load_checked_bmp gives Allegro for a BMP file's bytes (the bytes
 * themselves or their rewriting, *bytes_size long), or NULL when the check
 * refuses them. Free *rewritten (NULL when nothing was rewritten) in either
 * case. */
const unsigned char *checked_bmp_bytes(const unsigned char *data, size_t size,
                                       unsigned char **rewritten, size_t *bytes_size,
                                       REASON *reason);

/* Allegro's BMP and PCX readers over bytes that the checks have let
   through, at the current colour depth. */
BITMAP *load_bmp_bytes(const unsigned char *bytes, size_t size, RGB *pal, REASON *reason);
BITMAP *load_pcx_bytes(const unsigned char *bytes, size_t size, RGB *pal, REASON *reason);

/* The same for a PCX file's bytes: the rewriting of a file of the layouts
 * Allegro does not read (fewer than 8 bits, planes of 1 bit, 8 bits in four
 * planes, uncompressed), or the bytes themselves; damage noted for a
 * rewritten file cut short. */
const unsigned char *checked_pcx_bytes(const unsigned char *data, size_t size,
                                       unsigned char **rewritten, size_t *bytes_size,
                                       REASON *reason);

/* A whole file in memory: NULL with the reason when it cannot be read or is
 * larger than most_bytes (which is then not read at all). Free the bytes with
 * free. */
unsigned char *read_whole_file(const char *filename, long long most_bytes, size_t *size,
                               REASON *reason);

/* raw_writer.cpp: save_raw with the palette's 768 bytes as they go in the
 * file. */
int write_raw_with_palette(const char *filename, BITMAP *bmp, const unsigned char *palette,
                           REASON *reason);

/* bmp_fields_picture.cpp: a BMP file's bytes of 16 or 32 bits a pixel, or
   of bit fields, as a true-colour FILE_PICTURE (its alpha where it has
   one): 0, 1 with the reason, or -1 for a file of another form. */
int read_bmp_fields_picture(const unsigned char *data, size_t size, FILE_PICTURE *picture,
                            REASON *reason);

/* index_rows.cpp: read_bmp_index_rows and read_pcx_index_rows over a file's
 * bytes in memory, which a BMP's rows then point into (rows->bytes is
 * NULL), and which a PCX's are decoded from. */
int bmp_index_rows_of(const unsigned char *data, size_t size, INDEX_ROWS *rows, RGB *pal);
int pcx_index_rows_of(const unsigned char *data, size_t size, INDEX_ROWS *rows, RGB *pal);

/* The readers of FILE_PICTUREs, one per format (the table's read_picture),
 * and the writers (its write_picture). */
int read_raw_picture(const char *filename, FILE_PICTURE *picture, REASON *reason);
int read_jpeg_picture(const char *filename, FILE_PICTURE *picture, REASON *reason);
int read_pcx_picture(const char *filename, FILE_PICTURE *picture, REASON *reason);
int read_bmp_picture(const char *filename, FILE_PICTURE *picture, REASON *reason);
int write_raw_picture(const char *filename, const FILE_PICTURE *picture,
                      const WRITE_OPTIONS *options, REASON *reason);
int write_jpeg_picture(const char *filename, const FILE_PICTURE *picture,
                       const WRITE_OPTIONS *options, REASON *reason);
int write_pcx_picture(const char *filename, const FILE_PICTURE *picture,
                      const WRITE_OPTIONS *options, REASON *reason);
int write_bmp_picture(const char *filename, const FILE_PICTURE *picture,
                      const WRITE_OPTIONS *options, REASON *reason);
int write_png_picture(const char *filename, const FILE_PICTURE *picture,
                      const WRITE_OPTIONS *options, REASON *reason);

/* reasons.cpp: the library's reasons, worded once. */
/* "<layout> is not read": a form of the format that no reader here takes;
   "<layout> is not read by Allegro": one that only a rewriting makes readable. */
void refuse_layout(REASON *reason, const char *format, ...) __attribute__((format(printf, 2, 3)));
void refuse_allegro_layout(REASON *reason, const char *format, ...)
   __attribute__((format(printf, 2, 3)));
/* "not a RAW image" and the like. */
void refuse_not_format(REASON *reason, const char *format_name);
/* A side of 0 or less, or a size over the limit (of pixels, or of stored rows). */
void refuse_claimed_size(REASON *reason, long long w, long long h);
void refuse_claimed_rows(REASON *reason, long long rows, long long row_bytes);
void refuse_file_too_large(REASON *reason, long long most_bytes);
void refuse_no_memory(REASON *reason);
/* No reader for a file of this extension ("" when it has none). */
void refuse_no_reader(REASON *reason, const char *extension);
void refuse_not_memory_bitmap(REASON *reason);
void refuse_no_pixels(REASON *reason, int w, int h);
/* A file cut short, refused or read as damaged: rows counted from 1 in the
   file's order; a part is "header", "palette" and the like. */
void refuse_ends_in_row(REASON *reason, long long row, long long h);
void refuse_ends_in(REASON *reason, const char *part);
/* A run-length stream whose run leaves its row. */
void refuse_run_past_row(REASON *reason, long long row);
void note_ends_in_row(REASON *reason, long long row, long long h);
void note_ends_in(REASON *reason, const char *part);
void note_ends_before(REASON *reason, const char *part);
void note_none_after_pixels(REASON *reason, const char *part);

#endif
