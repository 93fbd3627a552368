/* Fixtures of the BMP and PCX check tests: pictures made here, files written
 * byte by byte, and the comparison of what Allegro loads with what netpbm
 * decodes. */
#ifndef PIXSCOPE_BMP_PCX_FIXTURES_H
#define PIXSCOPE_BMP_PCX_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include <allegro.h>

#include "test_support.h"

/* bmp_data_is_safe, pcx_data_is_safe on a file's bytes, read as the checked
   readers read them; 0 for a file that cannot be read or is larger than the
   checked readers take. */
int bmp_file_is_safe(const char *filename);
int pcx_file_is_safe(const char *filename);

/* A picture of `colours` colours, or a gradient of many when colours is 0. */
TEST_IMAGE pattern_picture(int w, int h, int colours);

/* Decodes a file with a netpbm command ("bmptopnm", "pcxtoppm") into RGB.
   Returns false when netpbm cannot read it. */
bool decode_with_netpbm(const std::string &decoder, const std::string &path, TEST_IMAGE *picture);

/* Little-endian fields, appended or overwritten. */
void put_le16(BYTES *bytes, unsigned value);
void put_le32(BYTES *bytes, uint32_t value);
void set_le16(BYTES *bytes, size_t at, unsigned value);
void set_le32(BYTES *bytes, size_t at, uint32_t value);

/* A Windows BMP with a 40-byte header, the masks (when given) and the palette
   right before the pixel data. */
BYTES windows_bmp(int32_t w, int32_t h, int bits, uint32_t compression, const BYTES &palette,
                  const BYTES &pixels, const std::vector<uint32_t> &masks = {});

/* A grey palette of n entries, as BMP stores it (b, g, r, 0). */
BYTES grey_bmp_palette(int n);

/* Loads with Allegro's reader at a colour depth; NULL when it refuses. */
BITMAP *load_with_allegro(const std::string &path, int is_pcx, int depth, RGB *pal);

/* Samples of the bitmap (through the palette at 8 bits) that differ from the
   picture's in their top significant_bits bits; -1 if the sizes differ. */
int count_differences(BITMAP *bmp, const RGB *pal, const TEST_IMAGE &picture, int significant_bits);

/* A bitmap of a pattern at 8 or 24 bits, and a palette for it, as the viewer
   hands them to save_bmp and save_pcx. */
BITMAP *pattern_bitmap(int depth, int w, int h);
void pattern_palette(RGB *pal);

/* Pixels that differ between two bitmaps of one size, and palette entries
   that differ between two palettes. */
int count_pixel_differences(BITMAP *a, BITMAP *b);
int count_palette_differences(const RGB *a, const RGB *b);

/* Writes a picture as dir/in.ppm and runs a tool command on it, with {in}
   and {out} standing for the PPM and dir/name, and "> FILE" sending the
   tool's output to FILE. Returns dir/name. */
std::string make_with_tool(const std::string &dir, const std::string &name,
                           const TEST_IMAGE &picture, const std::string &command);

/* The file is accepted by the check (the PCX one when is_pcx, else the BMP
   one), and Allegro's picture at that depth equals the reference (or what
   netpbm decodes) in the top significant_bits of every sample. */
void expect_accepted_as(const std::string &file, int is_pcx, int depth, const TEST_IMAGE &reference,
                        int significant_bits);
void expect_accepted_as_netpbm(const std::string &file, int is_pcx, int depth,
                               int significant_bits);

/* A file a tool writes from a picture of w x h pixels (colours 0: a
   gradient), and how Allegro is to read it. */
struct TOOL_FILE {
   const char *name;
   int w, h, colours;
   const char *command; /* as make_with_tool takes it */
   int depth, significant_bits;
};
void expect_tool_files_load_as_netpbm(const std::string &dir, const std::vector<TOOL_FILE> &cases,
                                      int is_pcx);

/* Saves patterns at 8 and 24 bits with Allegro's own writer (save_pcx when
   is_pcx, else save_bmp) into file, and expects the check to accept each and
   Allegro to read it back unchanged. */
void expect_allegro_files_accepted(const std::string &file, int is_pcx);

#endif
