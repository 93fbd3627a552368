/* The size of a picture in pixscope-open's window at a zoom, and the picture
 * drawn at that size.
 *
 * A zoom is a whole factor or a whole divisor, never a fraction of both, so
 * that every window pixel is one image pixel and the colours on screen stay
 * exactly the image's palette indices. Scaling is nearest-neighbour by one
 * rule: window pixel (X, Y) of a W x H window shows image pixel
 * (X * w / W, Y * h / H), rounded down. Allegro's stretch_blit steps a
 * fixed-point error term between its end points and picks other pixels than
 * this rule does for most sizes, so the maps are computed here.
 *
 * The monitors of the 320x200 and 640x400 modes showed their pixels 5 wide to
 * 6 tall, filling a 4:3 tube; with the CRT's shape on, such a picture's height
 * is the zoomed height times 6/5.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app.h"

static const int CRT_PIXEL_WIDTH = 5;
static const int CRT_PIXEL_HEIGHT = 6;

int crt_shape_applies(int w, int h)
{
   return (w == 320 && h <= 200) || (w == 640 && h <= 400);
}

static int zoomed_side(int side, ZOOM zoom)
{
   const long long n =
      zoom.divisor > 1 ? side / zoom.divisor : static_cast<long long>(side) * zoom.factor;
   return n < 1 ? 1 : static_cast<int>(n);
}

void zoomed_size(const ZOOM_VIEW *view, ZOOM zoom, int *zoomed_w, int *zoomed_h)
{
   *zoomed_w = zoomed_side(view->image_w, zoom);
   int h = zoomed_side(view->image_h, zoom);
   if (view->crt_shape && crt_shape_applies(view->image_w, view->image_h))
      h = static_cast<int>(static_cast<long long>(h) * CRT_PIXEL_HEIGHT / CRT_PIXEL_WIDTH);
   *zoomed_h = h < 1 ? 1 : h;
}

static int zoom_fits(const ZOOM_VIEW *view, ZOOM zoom)
{
   int w = 0, h = 0;
   zoomed_size(view, zoom, &w, &h);
   return w <= view->area_w && h <= view->area_h;
}

static ZOOM factor_zoom(int factor)
{
   return ZOOM{factor, 1};
}

static ZOOM divisor_zoom(int divisor)
{
   return divisor > 1 ? ZOOM{1, divisor} : factor_zoom(1);
}

/* The smallest divisor that fits is never larger than the longer side: at
 * that divisor the picture is one pixel wide or high. */
static ZOOM smallest_fitting_divisor(const ZOOM_VIEW *view)
{
   const int most = view->image_w > view->image_h ? view->image_w : view->image_h;
   for (int d = 2; d < most; d++) {
      if (zoom_fits(view, divisor_zoom(d)))
         return divisor_zoom(d);
   }
   return divisor_zoom(most > 1 ? most : 1);
}

ZOOM fitting_zoom_up_to(const ZOOM_VIEW *view, int most_factor)
{
   if (!zoom_fits(view, factor_zoom(1)))
      return smallest_fitting_divisor(view);
   int factor = 1;
   while (factor < most_factor && zoom_fits(view, factor_zoom(factor + 1)))
      factor++;
   return factor_zoom(factor);
}

ZOOM fitting_zoom(const ZOOM_VIEW *view)
{
   return fitting_zoom_up_to(view, MOST_FITTING_FACTOR);
}

ZOOM step_zoom(const ZOOM_VIEW *view, ZOOM zoom, int direction)
{
   ZOOM next = zoom;
   if (direction > 0)
      next = zoom.divisor > 1 ? divisor_zoom(zoom.divisor - 1) : factor_zoom(zoom.factor + 1);
   else if (zoom.factor > 1)
      next = factor_zoom(zoom.factor - 1);
   else if (zoom.divisor < MOST_DIVISOR)
      next = divisor_zoom(zoom.divisor + 1);
   /* Larger never past what fits; smaller is always allowed down to the last divisor. */
   if (direction > 0 && !zoom_fits(view, next))
      return zoom;
   return next;
}

ZOOM actual_size_zoom(const ZOOM_VIEW *view)
{
   return zoom_fits(view, factor_zoom(1)) ? factor_zoom(1) : fitting_zoom(view);
}

ZOOM carried_zoom_up_to(const ZOOM_VIEW *view, ZOOM zoom, int most_factor)
{
   if (zoom.factor < 1 || zoom.divisor < 1 || !zoom_fits(view, zoom))
      return fitting_zoom_up_to(view, most_factor);
   return zoom;
}

ZOOM carried_zoom(const ZOOM_VIEW *view, ZOOM zoom)
{
   return carried_zoom_up_to(view, zoom, MOST_FITTING_FACTOR);
}

/* map[i] = i * source / target, in 64 bits: 8192 x 16 overflows no int, but
 * a window side times an image side can. */
static int *nearest_map(int source, int target)
{
   int *map = static_cast<int *>(malloc(sizeof(int) * static_cast<size_t>(target)));
   if (!map)
      return nullptr;
   for (int i = 0; i < target; i++)
      map[i] = static_cast<int>(static_cast<long long>(i) * source / target);
   return map;
}

/* A row at a whole factor F, each pixel repeated: what the nearest rule
 * gives (column c shows c / F), at a fraction of the time of looking every
 * column up, since F is known to the compiler. */
template <int F, typename PIXEL, typename PIXEL_OF>
static void widen_row(PIXEL *row, const unsigned char *from, int w, PIXEL_OF pixel_of)
{
   for (int c = 0; c < w; c++) {
      const PIXEL pixel = pixel_of(from[c]);
      for (int k = 0; k < F; k++)
         row[c * F + k] = pixel;
   }
}

/* One row of the zoomed picture from its image row. */
template <typename PIXEL, typename PIXEL_OF>
static void zoom_row(PIXEL *row, const unsigned char *from, int w, int zoomed_w, const int *columns,
                     PIXEL_OF pixel_of)
{
   const int factor = zoomed_w % w == 0 ? zoomed_w / w : 0;
   switch (factor) {
   case 2:
      widen_row<2>(row, from, w, pixel_of);
      return;
   case 3:
      widen_row<3>(row, from, w, pixel_of);
      return;
   case 4:
      widen_row<4>(row, from, w, pixel_of);
      return;
   case 5:
      widen_row<5>(row, from, w, pixel_of);
      return;
   default:
      for (int c = 0; c < zoomed_w; c++)
         row[c] = pixel_of(from[columns[c]]);
   }
}

/* The image zoomed into rows of PIXELs from (x, y), each index written as
 * pixel_of(index): the 8-bit screen's indices themselves, or the window's
 * pixels. */
template <typename PIXEL, typename PIXEL_OF>
static int zoom_rows(BITMAP *image, unsigned char *const *to, int x, int y, int zoomed_w,
                     int zoomed_h, PIXEL_OF pixel_of)
{
   int *columns = nearest_map(image->w, zoomed_w);
   int *rows = nearest_map(image->h, zoomed_h);
   const int drawn = columns && rows;
   const size_t row_bytes = sizeof(PIXEL) * static_cast<size_t>(zoomed_w);
   for (int r = 0; drawn && r < zoomed_h; r++) {
      PIXEL *row = reinterpret_cast<PIXEL *>(to[y + r]) + x;
      /* A row that shows the same image row as the one above is a copy of it. */
      if (r > 0 && rows[r] == rows[r - 1]) {
         memcpy(row, reinterpret_cast<PIXEL *>(to[y + r - 1]) + x, row_bytes);
         continue;
      }
      const unsigned char *from = image->line[rows[r]];
      if (sizeof(PIXEL) == 1 && zoomed_w == image->w) {
         memcpy(row, from, row_bytes);
         continue;
      }
      zoom_row(row, from, image->w, zoomed_w, columns, pixel_of);
   }
   free(columns);
   free(rows);
   return drawn;
}

int zoom_into(BITMAP *image, BITMAP *to, int x, int y, int zoomed_w, int zoomed_h)
{
   return zoom_rows<unsigned char>(image, to->line, x, y, zoomed_w, zoomed_h,
                                   [](unsigned char index) { return index; });
}

int zoom_into_pixels(BITMAP *image, const WINDOW_PIXELS *pixels, int x, int y, int zoomed_w,
                     int zoomed_h)
{
   const uint32_t *of_index = pixels->of_index;
   return zoom_rows<uint32_t>(image, pixels->rows, x, y, zoomed_w, zoomed_h,
                              [of_index](unsigned char index) { return of_index[index]; });
}

BITMAP *make_zoomed_bitmap(BITMAP *image, int zoomed_w, int zoomed_h)
{
   BITMAP *zoomed = create_bitmap_ex(8, zoomed_w, zoomed_h);
   if (zoomed && !zoom_into(image, zoomed, 0, 0, zoomed_w, zoomed_h)) {
      destroy_bitmap(zoomed);
      zoomed = nullptr;
   }
   return zoomed;
}

/* Judged by the grey palette, so that "darkest" is what G would show darkest. */
int darkest_colour(const RGB *pal)
{
   PALETTE grey;
   make_grey_palette(pal, grey);
   int darkest = 0;
   for (int i = 1; i < PAL_SIZE; i++) {
      if (grey[i].r < grey[darkest].r)
         darkest = i;
   }
   return darkest;
}
