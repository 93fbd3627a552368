/* JPEG reader: libjpeg decodes, this file chooses the output colour space,
 * asks for 256 colours at 8 bits per pixel and moves the scanlines into a new
 * bitmap of the current colour depth, or for the file's own colours of a
 * depth that the file decides: grey at 8 bits, colour and CMYK at 24. Every fatal libjpeg error
 * comes back through a longjmp to the function that set the recovery point, and gives NULL with
 * libjpeg's message as the reason; so nothing with a destructor may live in the functions below
 * while libjpeg runs.
 */
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats_internal.h"
#include "jpeg_errors.h"
#include "jpeg_limits.h"
#include "jpeg_source.h"

static const int PALETTE_DEPTH = 8;
static const int TRUE_COLOUR_DEPTH = 24;
static const int CMYK_SAMPLES = 4;
static const int QUANTIZED_COLOURS = 256;
static const int SIX_BIT_MAX = 63;
static const int EIGHT_BIT_MAX = 255;

/* choose_output:
 *  Grey when asked for with exactly 1 or when libjpeg chose it for a
 *  one-component file, RGB otherwise; quantized to 256 colours at 8 bits.
 */
static void choose_output(j_decompress_ptr cinfo, const JPEG_LOAD_OPTIONS *options, int depth)
{
   if (options->greyscale == 1)
      cinfo->out_color_space = JCS_GRAYSCALE;
   else if (cinfo->out_color_space != JCS_GRAYSCALE)
      cinfo->out_color_space = JCS_RGB;
   if (depth == PALETTE_DEPTH && cinfo->out_color_space == JCS_RGB) {
      cinfo->quantize_colors = TRUE;
      cinfo->desired_number_of_colors = QUANTIZED_COLOURS;
   }
}

/* pack_pixel:
 *  Stores one colour at column x of a row of the given depth: Allegro's
 *  current shifts at 15 and 16 bits, bytes B, G, R (and 0) at 24 and 32.
 */
static void pack_pixel(unsigned char *row, int x, int depth, int r, int g, int b)
{
   uint16_t *row16 = reinterpret_cast<uint16_t *>(row);
   switch (depth) {
   case 15:
      row16[x] =
         static_cast<uint16_t>(((r >> 3) << _rgb_r_shift_15) | ((g >> 3) << _rgb_g_shift_15) |
                               ((b >> 3) << _rgb_b_shift_15));
      break;
   case 16:
      row16[x] =
         static_cast<uint16_t>(((r >> 3) << _rgb_r_shift_16) | ((g >> 2) << _rgb_g_shift_16) |
                               ((b >> 3) << _rgb_b_shift_16));
      break;
   case 24:
      row[x * 3] = static_cast<unsigned char>(b);
      row[x * 3 + 1] = static_cast<unsigned char>(g);
      row[x * 3 + 2] = static_cast<unsigned char>(r);
      break;
   case 32:
      row[x * 4] = static_cast<unsigned char>(b);
      row[x * 4 + 1] = static_cast<unsigned char>(g);
      row[x * 4 + 2] = static_cast<unsigned char>(r);
      row[x * 4 + 3] = 0;
      break;
   }
}

/* inked:
 *  One RGB sample of a CMYK pixel. libjpeg gives the samples as they are
 *  stored, and the files that Adobe's programs (and ImageMagick, and most
 *  others) write store them inverted, 255 for no ink: so the colour is
 *  C x K / 255 and so on, rounded.
 */
static int inked(int ink, int black)
{
   return (ink * black + EIGHT_BIT_MAX / 2) / EIGHT_BIT_MAX;
}

/* convert_row:
 *  Moves one decoded row of grey, R, G, B or C, M, Y, K samples into a bitmap
 *  row. A grey sample packs as the colour with R = G = B, which is what
 *  makecol gives.
 */
static void convert_row(const JSAMPLE *samples, int width, int components, int depth,
                        unsigned char *row)
{
   for (int x = 0; x < width; x++) {
      const JSAMPLE *s = samples + x * components;
      if (components == 1)
         pack_pixel(row, x, depth, s[0], s[0], s[0]);
      else if (components == CMYK_SAMPLES)
         pack_pixel(row, x, depth, inked(s[0], s[3]), inked(s[1], s[3]), inked(s[2], s[3]));
      else
         pack_pixel(row, x, depth, s[0], s[1], s[2]);
   }
}

/* samples_per_pixel:
 *  How many samples a decoded pixel has: 1 for grey, 4 for CMYK, else 3.
 */
static int samples_per_pixel(j_decompress_ptr cinfo)
{
   if (cinfo->out_color_space == JCS_GRAYSCALE || cinfo->num_components == 1)
      return 1;
   return cinfo->out_color_space == JCS_CMYK ? CMYK_SAMPLES : RGB_SAMPLES;
}

/* read_rows_direct:
 *  8 bits per pixel: libjpeg writes grey levels or colour-map indices
 *  straight into the bitmap's rows.
 */
static void read_rows_direct(j_decompress_ptr cinfo, BITMAP *bmp)
{
   while (cinfo->output_scanline < cinfo->output_height)
      jpeg_read_scanlines(cinfo, &bmp->line[cinfo->output_scanline], 1);
}

/* read_rows_converted:
 *  The other depths: each row is decoded into row_buffer, then packed.
 */
static void read_rows_converted(j_decompress_ptr cinfo, BITMAP *bmp, JSAMPLE *row_buffer, int depth)
{
   const int components = samples_per_pixel(cinfo);
   const int width = static_cast<int>(cinfo->output_width);
   while (cinfo->output_scanline < cinfo->output_height) {
      const JDIMENSION y = cinfo->output_scanline;
      jpeg_read_scanlines(cinfo, &row_buffer, 1);
      convert_row(row_buffer, width, components, depth, bmp->line[y]);
   }
}

/* six_bits:
 *  An 8-bit sample as a 6-bit palette component, v * 63 / 255 truncated.
 */
static unsigned char six_bits(int v)
{
   return static_cast<unsigned char>(v * SIX_BIT_MAX / EIGHT_BIT_MAX);
}

/* fill_palette:
 *  All 256 entries: libjpeg's colour map for RGB output (black beyond the
 *  colours it chose, which no pixel uses), a grey ramp for grey output. Must
 *  run before jpeg_finish_decompress, which frees the colour map.
 */
static void fill_palette(j_decompress_ptr cinfo, RGB *pal)
{
   for (int i = 0; i < PAL_SIZE; i++) {
      if (cinfo->out_color_space != JCS_RGB) {
         pal[i].r = pal[i].g = pal[i].b = six_bits(i);
      } else if (i < cinfo->actual_number_of_colors) {
         pal[i].r = six_bits(cinfo->colormap[0][i]);
         pal[i].g = six_bits(cinfo->colormap[1][i]);
         pal[i].b = six_bits(cinfo->colormap[2][i]);
      } else {
         pal[i].r = pal[i].g = pal[i].b = 0;
      }
   }
}

/* quiet_message:
 *  Reading a header is no decode: its warnings are left to the decode.
 */
static void quiet_message(j_common_ptr, int) {}

/* One read: libjpeg's objects and what the read has opened or made so far,
 * in the caller's frame, so that after a fatal error's jump one release
 * frees exactly what exists. Zeroed at the start: jpeg_destroy_decompress
 * does nothing for an object whose creation never ran. */
struct JPEG_READ {
   jpeg_decompress_struct cinfo;
   JPEG_READ_ERROR_MGR err;
   jpeg_progress_mgr progress;
   PACKFILE *infile;
   FILE *stream; /* in place of infile for a decode into memory; not owned */
   BITMAP *bmp;  /* NULL once handed to the caller */
   JSAMPLE *row_buffer;
   unsigned char *pixels; /* a decode into memory's; NULL once handed over */
};

static int open_read(JPEG_READ *r, const char *filename, REASON *reason)
{
   memset(r, 0, sizeof *r);
   r->err.reason = reason;
   r->cinfo.err = jpeg_std_error(&r->err.pub);
   r->err.pub.error_exit = jpeg_read_error_exit;
   if (reason)
      r->err.pub.emit_message = jpeg_read_note_warning;
   r->infile = pack_fopen(filename, "rb");
   if (!r->infile) {
      refuse_errno(reason, errno ? errno : ENOENT);
      return 1;
   }
   return 0;
}

static void release_read(JPEG_READ *r)
{
   if (r->bmp)
      destroy_bitmap(r->bmp);
   free(r->row_buffer);
   free(r->pixels);
   jpeg_destroy_decompress(&r->cinfo);
   if (r->infile)
      pack_fclose(r->infile);
}

/* read_header:
 *  Up to the frame header, under the recovery point. Its own locals never
 *  change after the setjmp; all the recovery needs is in the record.
 */
static int read_header(JPEG_READ *r)
{
   if (setjmp(r->err.setjmp_buffer))
      return 1;
   jpeg_create_decompress(&r->cinfo);
   jpeg_packfile_src(&r->cinfo, r->infile);
   jpeg_read_header(&r->cinfo, TRUE);
   return 0;
}

int read_jpeg_size(const char *filename, int *w, int *h, REASON *reason)
{
   JPEG_READ r;
   int failed = open_read(&r, filename, reason);
   if (!failed) {
      r.err.pub.emit_message = quiet_message;
      failed = read_header(&r);
   }
   if (!failed) {
      *w = static_cast<int>(r.cinfo.image_width);
      *h = static_cast<int>(r.cinfo.image_height);
   }
   release_read(&r);
   return failed ? -1 : 0;
}

/* choose_own_colours:
 *  For the file's own colours: a grey file as the viewer reads it, at 8 bits;
 *  colour at 24, and CMYK (libjpeg turns YCCK into CMYK itself) decoded as
 *  CMYK, which the rows then turn into RGB. The depth it chose.
 */
static int choose_own_colours(j_decompress_ptr cinfo)
{
   if (cinfo->out_color_space == JCS_GRAYSCALE)
      return PALETTE_DEPTH;
   const J_COLOR_SPACE stored = cinfo->jpeg_color_space;
   cinfo->out_color_space = stored == JCS_CMYK || stored == JCS_YCCK ? JCS_CMYK : JCS_RGB;
   return TRUE_COLOUR_DEPTH;
}

/* start_decode:
 *  The decompressor made and started, for the caller's recovery point: at
 *  the given depth, or at the one the file's own colours call for when depth
 *  is 0. That depth, or -1 with the reason noted for a size past the limit.
 */
static int start_decode(JPEG_READ *r, const JPEG_LOAD_OPTIONS *options, int depth)
{
   j_decompress_ptr cinfo = &r->cinfo;
   jpeg_create_decompress(cinfo);
   cinfo->mem->max_memory_to_use = JPEG_MEMORY_LIMIT;
   r->progress.progress_monitor = jpeg_read_limit_scans;
   cinfo->progress = &r->progress;
   if (r->infile)
      jpeg_packfile_src(cinfo, r->infile);
   else
      jpeg_stdio_src(cinfo, r->stream);
   jpeg_read_header(cinfo, TRUE);
   /* The size is judged before jpeg_start_decompress, which allocates (and
      the two-pass quantizer fills) buffers of the whole image. */
   const int w = static_cast<int>(cinfo->image_width), h = static_cast<int>(cinfo->image_height);
   if (!image_size_is_allowed(w, h)) {
      refuse_claimed_size(r->err.reason, w, h);
      return -1;
   }
   const int bitmap_depth = depth ? depth : choose_own_colours(cinfo);
   if (depth)
      choose_output(cinfo, options, depth);
   jpeg_start_decompress(cinfo);
   return bitmap_depth;
}

/* decode:
 *  The whole decode into r->bmp, under the recovery point, with the same
 *  rule for locals as read_header. 1 on any failure, the reason noted.
 */
static int decode(JPEG_READ *r, RGB *pal, const JPEG_LOAD_OPTIONS *options, int depth)
{
   j_decompress_ptr cinfo = &r->cinfo;
   if (setjmp(r->err.setjmp_buffer))
      return 1;
   const int bitmap_depth = start_decode(r, options, depth);
   if (bitmap_depth < 0)
      return 1;

   r->bmp = create_bitmap_ex(bitmap_depth, static_cast<int>(cinfo->output_width),
                             static_cast<int>(cinfo->output_height));
   if (r->bmp && bitmap_depth != PALETTE_DEPTH)
      r->row_buffer = static_cast<JSAMPLE *>(
         malloc(cinfo->output_width * static_cast<JDIMENSION>(samples_per_pixel(cinfo))));
   if (!r->bmp || (bitmap_depth != PALETTE_DEPTH && !r->row_buffer)) {
      refuse_no_memory(r->err.reason);
      return 1;
   }
   if (bitmap_depth == PALETTE_DEPTH) {
      read_rows_direct(cinfo, r->bmp);
      fill_palette(cinfo, pal);
   } else {
      read_rows_converted(cinfo, r->bmp, r->row_buffer, bitmap_depth);
   }
   jpeg_finish_decompress(cinfo);
   return 0;
}

/* decode_to_memory:
 *  decode at 8 bits, into r->pixels and the picture's palette.
 */
static int decode_to_memory(JPEG_READ *r, DECODED_PICTURE *picture)
{
   j_decompress_ptr cinfo = &r->cinfo;
   if (setjmp(r->err.setjmp_buffer))
      return 1;
   const JPEG_LOAD_OPTIONS options = {0};
   if (start_decode(r, &options, PALETTE_DEPTH) < 0)
      return 1;
   const size_t w = cinfo->output_width;
   r->pixels = static_cast<unsigned char *>(malloc(w * cinfo->output_height));
   if (!r->pixels) {
      refuse_no_memory(r->err.reason);
      return 1;
   }
   while (cinfo->output_scanline < cinfo->output_height) {
      JSAMPROW row = r->pixels + w * cinfo->output_scanline;
      jpeg_read_scanlines(cinfo, &row, 1);
   }
   fill_palette(cinfo, picture->pal);
   picture->w = static_cast<int>(cinfo->output_width);
   picture->h = static_cast<int>(cinfo->output_height);
   jpeg_finish_decompress(cinfo);
   return 0;
}

/* decode_jpeg_to_memory:
 *  What load_jpeg_with_reason gives at 8 bits with the default options, the
 *  same pixels and palette, with nothing of Allegro's called (the stream is
 *  stdio's): so that a thread of its own may run it.
 */
int decode_jpeg_to_memory(FILE *stream, DECODED_PICTURE *picture, REASON *reason)
{
   JPEG_READ r;
   memset(&r, 0, sizeof r);
   r.err.reason = reason;
   r.cinfo.err = jpeg_std_error(&r.err.pub);
   r.err.pub.error_exit = jpeg_read_error_exit;
   if (reason)
      r.err.pub.emit_message = jpeg_read_note_warning;
   r.stream = stream;
   const int failed = decode_to_memory(&r, picture);
   if (!failed) {
      picture->pixels = r.pixels;
      r.pixels = nullptr;
   }
   release_read(&r);
   return failed ? -1 : 0;
}

/* read_jpeg_at:
 *  One read at the given depth (0: the file's own colours' depth).
 */
static BITMAP *read_jpeg_at(const char *filename, RGB *pal, const JPEG_LOAD_OPTIONS *options,
                            int depth, REASON *reason)
{
   JPEG_READ r;
   BITMAP *bmp = nullptr;
   if (open_read(&r, filename, reason) == 0 && decode(&r, pal, options, depth) == 0) {
      bmp = r.bmp;
      r.bmp = nullptr;
   }
   release_read(&r);
   return bmp;
}

/* load_jpeg_with_reason:
 *  A bitmap of the current colour depth. At 8 bits all of pal is written; at
 *  the other depths pal is not touched.
 */
BITMAP *load_jpeg_with_reason(const char *filename, RGB *pal, const JPEG_LOAD_OPTIONS *options,
                              REASON *reason)
{
   return read_jpeg_at(filename, pal, options, get_color_depth(), reason);
}

/* follow_pixel_layout:
 *  The 24-bit rows hold B, G, R in memory, the layout of displays; with no
 *  display Allegro's own layout puts red in the low byte instead, and its
 *  accessors and writers follow that. The rows are turned to it.
 */
static void follow_pixel_layout(BITMAP *bmp)
{
   if (bitmap_color_depth(bmp) != TRUE_COLOUR_DEPTH || makecol24(0, 0, EIGHT_BIT_MAX) == 0xFF)
      return;
   for (int y = 0; y < bmp->h; y++) {
      for (int x = 0; x < bmp->w; x++) {
         const int c = getpixel(bmp, x, y);
         putpixel(bmp, x, y, makecol24(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF));
      }
   }
}

BITMAP *load_jpeg_own_colours(const char *filename, RGB *pal, REASON *reason)
{
   const JPEG_LOAD_OPTIONS options = {0};
   BITMAP *bmp = read_jpeg_at(filename, pal, &options, 0, reason);
   if (bmp)
      follow_pixel_layout(bmp);
   return bmp;
}

BITMAP *load_jpeg_ex(const char *filename, RGB *pal, const JPEG_LOAD_OPTIONS *options)
{
   return load_jpeg_with_reason(filename, pal, options, nullptr);
}

/* load_jpeg:
 *  load_jpeg_ex with the default options: colour unless the file is grey.
 */
BITMAP *load_jpeg(const char *filename, RGB *pal)
{
   JPEG_LOAD_OPTIONS options = {0};
   return load_jpeg_ex(filename, pal, &options);
}

/* read_jpeg_picture:
 *  A grey file's samples as they are, each the index of its own level in a
 *  ramp of all 256; colour and CMYK as load_jpeg_own_colours gives them.
 */
int read_jpeg_picture(const char *filename, FILE_PICTURE *picture, REASON *reason)
{
   PALETTE unused;
   picture->bmp = load_jpeg_own_colours(filename, unused, reason);
   if (!picture->bmp)
      return 1;
   if (bitmap_color_depth(picture->bmp) == PALETTE_DEPTH) {
      for (int i = 0; i < PAL_SIZE; i++) {
         const unsigned char level = static_cast<unsigned char>(i);
         picture->pal[i] = FILE_COLOUR{level, level, level};
      }
   }
   return 0;
}
