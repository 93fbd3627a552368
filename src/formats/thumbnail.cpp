/* Thumbnails: a picture scaled down with a box filter, from an 8-bit bitmap
 * in the colours a screen shows for its palette, or from an RGB picture in
 * its own colours.
 *
 * Each output pixel covers a rectangle of the source of (w / thumb_w) x
 * (h / thumb_h) pixels, which in general cuts through source pixels. The
 * arithmetic is done in units of 1 / thumb_w of a source pixel across and
 * 1 / thumb_h down, where every edge falls on a whole unit: a source column
 * spans thumb_w units, an output column w units, and each source pixel counts
 * with the area it shares with the output pixel. The sums are exact integers,
 * so the average is rounded once, at the end.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats_internal.h"

/* One output column's share of the source: the source columns first to last
 * and the weights (shared width, in units) of the first and the last. */
struct SPAN {
   int first, last;
   int64_t first_weight, last_weight, inner_weight;
};

/* thumbnail_size:
 *  The longer side becomes size (never more than it is), the shorter one is
 *  scaled by the same factor and rounded half up.
 */
void thumbnail_size(int w, int h, int size, int *thumb_w, int *thumb_h)
{
   const int longer = w > h ? w : h;
   const int target = size < longer ? size : longer;
   const int64_t shorter = w > h ? h : w;
   int scaled =
      static_cast<int>((2 * shorter * target + longer) / (2 * static_cast<int64_t>(longer)));
   if (scaled < 1)
      scaled = 1;
   *thumb_w = w > h ? target : scaled;
   *thumb_h = w > h ? scaled : target;
}

/* make_spans:
 *  The source columns (or rows) under each of n output ones over a source of
 *  length source: output i covers units [i * source, (i + 1) * source),
 *  source column s covers [s * n, (s + 1) * n).
 */
static void make_spans(int source, int n, SPAN *spans)
{
   for (int i = 0; i < n; i++) {
      const int64_t start = static_cast<int64_t>(i) * source;
      const int64_t end = start + source;
      SPAN &span = spans[i];
      span.first = static_cast<int>(start / n);
      span.last = static_cast<int>((end - 1) / n);
      span.inner_weight = n;
      if (span.first == span.last) {
         span.first_weight = span.last_weight = source;
      } else {
         span.first_weight = static_cast<int64_t>(span.first + 1) * n - start;
         span.last_weight = end - static_cast<int64_t>(span.last) * n;
      }
   }
}

/* span_weight:
 *  How much of source column s lies under the span.
 */
static int64_t span_weight(const SPAN &span, int s)
{
   if (s == span.first)
      return span.first_weight;
   if (s == span.last)
      return span.last_weight;
   return span.inner_weight;
}

/* add_samples:
 *  One row of samples, weighted, to the column sums.
 */
static void add_samples(const unsigned char *row, size_t count, uint64_t weight, uint64_t *sums)
{
   for (size_t k = 0; k < count; k++)
      sums[k] += weight * row[k];
}

/* screen_colours:
 *  The 8-bit colour a screen shows for each palette entry.
 */
static void screen_colours(const RGB *pal, unsigned char (*colours)[RGB_SAMPLES])
{
   for (int i = 0; i < PAL_SIZE; i++) {
      colours[i][0] = static_cast<unsigned char>(screen_component(pal[i].r));
      colours[i][1] = static_cast<unsigned char>(screen_component(pal[i].g));
      colours[i][2] = static_cast<unsigned char>(screen_component(pal[i].b));
   }
}

/* Where the source rows come from: an RGB picture's own rows, or rows of
 * indices taken as R, G, B through the palette's screen colours. */
struct ROW_SOURCE {
   const RGB_IMAGE *image; /* or */
   const unsigned char *const *lines;
   unsigned char colours[PAL_SIZE][RGB_SAMPLES];
};

/* add_source_row:
 *  Source row y of w pixels, weighted, to the column sums (R, G, B of
 *  column x at sums[3 x .. 3 x + 2]).
 */
static void add_source_row(const ROW_SOURCE *source, int y, int w, uint64_t weight, uint64_t *sums)
{
   const size_t samples = static_cast<size_t>(RGB_SAMPLES) * static_cast<size_t>(w);
   if (source->image) {
      add_samples(source->image->samples + samples * static_cast<size_t>(y), samples, weight, sums);
      return;
   }
   const unsigned char *line = source->lines[y];
   for (int x = 0; x < w; x++, sums += RGB_SAMPLES) {
      const unsigned char *c = source->colours[line[x]];
      sums[0] += weight * c[0];
      sums[1] += weight * c[1];
      sums[2] += weight * c[2];
   }
}

/* sum_columns:
 *  One output row from the column sums: each output column's source
 *  columns weighted by their share of it, the average rounded once. The
 *  columns between a span's first and last share one weight, so they are
 *  added plainly and weighted once.
 */
static void sum_columns(const uint64_t *sums, const SPAN *columns, int thumb_w, uint64_t area,
                        unsigned char *out)
{
   for (int i = 0; i < thumb_w; i++, out += RGB_SAMPLES) {
      const SPAN &span = columns[i];
      for (int k = 0; k < RGB_SAMPLES; k++) {
         const uint64_t *c = sums + k;
         uint64_t total = static_cast<uint64_t>(span.first_weight) * c[RGB_SAMPLES * span.first];
         if (span.last != span.first) {
            uint64_t inner = 0;
            for (int s = span.first + 1; s < span.last; s++)
               inner += c[RGB_SAMPLES * s];
            total += static_cast<uint64_t>(span.inner_weight) * inner +
                     static_cast<uint64_t>(span.last_weight) * c[RGB_SAMPLES * span.last];
         }
         out[k] = static_cast<unsigned char>((total + area / 2) / area);
      }
   }
}

/* scale_rows:
 *  Fills the thumbnail's samples, one output row at a time, from a source of
 *  w x h pixels; sums has room for one source row's samples. Each source
 *  column is first summed down the rows under the output row, each row
 *  weighted by its share, and the columns' weights applied after: every sum
 *  is an exact integer, so the order of the additions changes no result,
 *  and each source pixel is touched once.
 */
static void scale_rows(const ROW_SOURCE *source, int w, int h, const SPAN *columns,
                       const SPAN *rows, uint64_t *sums, RGB_IMAGE *thumb)
{
   const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
   const size_t row_samples = static_cast<size_t>(RGB_SAMPLES) * static_cast<size_t>(thumb->w);
   for (int j = 0; j < thumb->h; j++) {
      memset(sums, 0, sizeof(uint64_t) * RGB_SAMPLES * static_cast<size_t>(w));
      const SPAN &span = rows[j];
      for (int s = span.first; s <= span.last; s++)
         add_source_row(source, s, w, static_cast<uint64_t>(span_weight(span, s)), sums);
      sum_columns(sums, columns, thumb->w, area,
                  thumb->samples + row_samples * static_cast<size_t>(j));
   }
}

/* scale_source:
 *  The box filter from a source of w x h pixels to a thumbnail of exactly
 *  thumb_w x thumb_h. 0, or 1 with the reason.
 */
static int scale_source(const ROW_SOURCE *source, int w, int h, int thumb_w, int thumb_h,
                        RGB_IMAGE *thumb, REASON *reason)
{
   thumb->w = thumb->h = 0;
   thumb->samples = nullptr;
   if (thumb_w < 1 || thumb_h < 1 || thumb_w > w || thumb_h > h) {
      refuse(reason, "no thumbnail of that size");
      return 1;
   }
   const size_t samples = static_cast<size_t>(RGB_SAMPLES) * thumb_w * thumb_h;
   SPAN *columns = static_cast<SPAN *>(malloc(sizeof(SPAN) * static_cast<size_t>(thumb_w)));
   SPAN *rows = static_cast<SPAN *>(malloc(sizeof(SPAN) * static_cast<size_t>(thumb_h)));
   uint64_t *sums =
      static_cast<uint64_t *>(malloc(sizeof(uint64_t) * RGB_SAMPLES * static_cast<size_t>(w)));
   thumb->samples = static_cast<unsigned char *>(malloc(samples));
   const int failed = !columns || !rows || !sums || !thumb->samples;
   if (failed) {
      refuse_no_memory(reason);
      destroy_rgb_image(thumb);
   } else {
      thumb->w = thumb_w;
      thumb->h = thumb_h;
      make_spans(w, thumb_w, columns);
      make_spans(h, thumb_h, rows);
      scale_rows(source, w, h, columns, rows, sums, thumb);
   }
   free(columns);
   free(rows);
   free(sums);
   return failed;
}

/* thumbnail_of_indices:
 *  The thumbnail of w x h pixels of indices through the colours of the
 *  palette.
 */
static int thumbnail_of_indices(const unsigned char *const *lines, int w, int h,
                                const unsigned char (*colours)[RGB_SAMPLES], int size,
                                RGB_IMAGE *thumb, REASON *reason)
{
   thumb->w = thumb->h = 0;
   thumb->samples = nullptr;
   if (size < 1 || w < 1 || h < 1) {
      refuse(reason, "no thumbnail of that size");
      return 1;
   }
   int thumb_w, thumb_h;
   thumbnail_size(w, h, size, &thumb_w, &thumb_h);
   ROW_SOURCE source = {};
   source.lines = lines;
   memcpy(source.colours, colours, sizeof source.colours);
   return scale_source(&source, w, h, thumb_w, thumb_h, thumb, reason);
}

static int refuse_thumbnail(RGB_IMAGE *thumb, REASON *reason)
{
   thumb->w = thumb->h = 0;
   thumb->samples = nullptr;
   refuse(reason, "no thumbnail of that size");
   return 1;
}

int make_thumbnail(BITMAP *bmp, const RGB *pal, int size, RGB_IMAGE *thumb, REASON *reason)
{
   if (bitmap_color_depth(bmp) != 8 || !is_memory_bitmap(bmp))
      return refuse_thumbnail(thumb, reason);
   unsigned char colours[PAL_SIZE][RGB_SAMPLES];
   screen_colours(pal, colours);
   return thumbnail_of_indices(bmp->line, bmp->w, bmp->h, colours, size, thumb, reason);
}

/* make_picture_thumbnail:
 *  A palette picture through its own entries; a true-colour one from its
 *  R, G, B samples (its alpha left out).
 */
int make_picture_thumbnail(const FILE_PICTURE *picture, int size, RGB_IMAGE *thumb, REASON *reason)
{
   BITMAP *bmp = picture->bmp;
   if (!bmp || !is_memory_bitmap(bmp))
      return refuse_thumbnail(thumb, reason);
   if (bitmap_color_depth(bmp) == 8) {
      unsigned char colours[PAL_SIZE][RGB_SAMPLES];
      for (int i = 0; i < PAL_SIZE; i++) {
         colours[i][0] = picture->pal[i].r;
         colours[i][1] = picture->pal[i].g;
         colours[i][2] = picture->pal[i].b;
      }
      return thumbnail_of_indices(bmp->line, bmp->w, bmp->h, colours, size, thumb, reason);
   }
   RGB_IMAGE image;
   int failed = bitmap_to_rgb_image(bmp, nullptr, &image);
   if (failed) {
      refuse_no_memory(reason);
      thumb->w = thumb->h = 0;
      thumb->samples = nullptr;
   } else {
      int w, h;
      thumbnail_size(image.w, image.h, size, &w, &h);
      failed = scale_rgb_image(&image, w, h, thumb, reason);
   }
   destroy_rgb_image(&image);
   return failed;
}

int make_index_thumbnail(const INDEX_ROWS *rows, const RGB *pal, int size, RGB_IMAGE *thumb,
                         REASON *reason)
{
   unsigned char colours[PAL_SIZE][RGB_SAMPLES];
   screen_colours(pal, colours);
   return thumbnail_of_indices(rows->rows, rows->w, rows->h, colours, size, thumb, reason);
}

/* scale_rgb_image:
 *  The true-colour box filter: nothing goes through a palette. A picture
 *  of the thumbnail's own size (a JPEG decoded at the DCT scale that gives
 *  it) is its own average, and is copied as it is.
 */
int scale_rgb_image(const RGB_IMAGE *image, int thumb_w, int thumb_h, RGB_IMAGE *thumb,
                    REASON *reason)
{
   ROW_SOURCE source = {};
   source.image = image;
   if (!image->samples) {
      thumb->w = thumb->h = 0;
      thumb->samples = nullptr;
      refuse(reason, "no thumbnail of that size");
      return 1;
   }
   if (thumb_w < 1 || thumb_h < 1 || thumb_w != image->w || thumb_h != image->h)
      return scale_source(&source, image->w, image->h, thumb_w, thumb_h, thumb, reason);
   const size_t samples = static_cast<size_t>(RGB_SAMPLES) * static_cast<size_t>(thumb_w) *
                          static_cast<size_t>(thumb_h);
   thumb->samples = static_cast<unsigned char *>(malloc(samples));
   if (!thumb->samples) {
      thumb->w = thumb->h = 0;
      refuse_no_memory(reason);
      return 1;
   }
   memcpy(thumb->samples, image->samples, samples);
   thumb->w = thumb_w;
   thumb->h = thumb_h;
   return 0;
}

/* destroy_rgb_image:
 *  Releases the samples; the record is left empty.
 */
void destroy_rgb_image(RGB_IMAGE *image)
{
   free(image->samples);
   image->samples = nullptr;
   image->w = image->h = 0;
}
