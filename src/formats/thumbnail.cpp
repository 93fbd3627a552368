/* Thumbnails: a picture scaled down with a box filter, in the colours a screen
 * shows for its palette.
 *
 * Each output pixel covers a rectangle of the source of (w / thumb_w) x
 * (h / thumb_h) pixels, which in general cuts through source pixels. The
 * arithmetic is done in units of 1 / thumb_w of a source pixel across and
 * 1 / thumb_h down, where every edge falls on a whole unit: a source column
 * spans thumb_w units, an output column w units, and each source pixel counts
 * with the area it shares with the output pixel. The sums are exact integers,
 * so the average is rounded once, at the end.
 */
#include <cerrno>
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

/* add_row:
 *  Adds one source row, weighted by row_weight, to the sums of every output
 *  column: the sums of column i are sums[3 i .. 3 i + 2].
 */
static void add_row(const unsigned char *row, const unsigned char (*colours)[RGB_SAMPLES],
                    const SPAN *columns, int thumb_w, int64_t row_weight, uint64_t *sums)
{
   for (int i = 0; i < thumb_w; i++) {
      const SPAN &span = columns[i];
      uint64_t r = 0, g = 0, b = 0;
      for (int s = span.first; s <= span.last; s++) {
         const uint64_t weight = static_cast<uint64_t>(span_weight(span, s));
         const unsigned char *c = colours[row[s]];
         r += weight * c[0];
         g += weight * c[1];
         b += weight * c[2];
      }
      const uint64_t rw = static_cast<uint64_t>(row_weight);
      sums[RGB_SAMPLES * i] += rw * r;
      sums[RGB_SAMPLES * i + 1] += rw * g;
      sums[RGB_SAMPLES * i + 2] += rw * b;
   }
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

/* scale_rows:
 *  Fills the thumbnail's samples, one output row at a time.
 */
static void scale_rows(BITMAP *bmp, const RGB *pal, const SPAN *columns, const SPAN *rows,
                       uint64_t *sums, RGB_IMAGE *thumb)
{
   unsigned char colours[PAL_SIZE][RGB_SAMPLES];
   screen_colours(pal, colours);
   const uint64_t area = static_cast<uint64_t>(bmp->w) * static_cast<uint64_t>(bmp->h);
   const size_t row_samples = static_cast<size_t>(RGB_SAMPLES) * static_cast<size_t>(thumb->w);
   for (int j = 0; j < thumb->h; j++) {
      memset(sums, 0, sizeof(uint64_t) * row_samples);
      const SPAN &span = rows[j];
      for (int s = span.first; s <= span.last; s++)
         add_row(bmp->line[s], colours, columns, thumb->w, span_weight(span, s), sums);
      unsigned char *out = thumb->samples + row_samples * static_cast<size_t>(j);
      for (size_t k = 0; k < row_samples; k++)
         out[k] = static_cast<unsigned char>((sums[k] + area / 2) / area);
   }
}

int make_thumbnail(BITMAP *bmp, const RGB *pal, int size, RGB_IMAGE *thumb, REASON *reason)
{
   thumb->w = thumb->h = 0;
   thumb->samples = nullptr;
   if (size < 1 || bmp->w < 1 || bmp->h < 1 || bitmap_color_depth(bmp) != 8 ||
       !is_memory_bitmap(bmp)) {
      refuse(reason, "no thumbnail of that size");
      return 1;
   }
   int w, h;
   thumbnail_size(bmp->w, bmp->h, size, &w, &h);
   const size_t samples = static_cast<size_t>(RGB_SAMPLES) * w * h;
   SPAN *columns = static_cast<SPAN *>(malloc(sizeof(SPAN) * static_cast<size_t>(w)));
   SPAN *rows = static_cast<SPAN *>(malloc(sizeof(SPAN) * static_cast<size_t>(h)));
   uint64_t *sums = static_cast<uint64_t *>(malloc(sizeof(uint64_t) * RGB_SAMPLES * w));
   thumb->samples = static_cast<unsigned char *>(malloc(samples));
   const int failed = !columns || !rows || !sums || !thumb->samples;
   if (failed) {
      refuse_no_memory(reason);
      destroy_rgb_image(thumb);
   } else {
      thumb->w = w;
      thumb->h = h;
      make_spans(bmp->w, w, columns);
      make_spans(bmp->h, h, rows);
      scale_rows(bmp, pal, columns, rows, sums, thumb);
   }
   free(columns);
   free(rows);
   free(sums);
   return failed;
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
