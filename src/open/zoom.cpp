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
 * 6 tall, filling a 4:3 tube; with the 4:3 shape on, such a picture's height
 * is the zoomed height times 6/5.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "open.h"

static const int CRT_PIXEL_WIDTH = 5;
static const int CRT_PIXEL_HEIGHT = 6;

int aspect_applies(int w, int h)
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
   if (view->aspect && aspect_applies(view->image_w, view->image_h))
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

int make_zoom_maps(ZOOM_MAPS *maps, int image_w, int image_h, int zoomed_w, int zoomed_h)
{
   *maps = ZOOM_MAPS{nullptr, nullptr, zoomed_w, zoomed_h};
   if (zoomed_w == image_w && zoomed_h == image_h)
      return 1;
   maps->columns = nearest_map(image_w, zoomed_w);
   maps->rows = nearest_map(image_h, zoomed_h);
   if (maps->columns && maps->rows)
      return 1;
   free_zoom_maps(maps);
   return 0;
}

void free_zoom_maps(ZOOM_MAPS *maps)
{
   free(maps->columns);
   free(maps->rows);
   *maps = ZOOM_MAPS{nullptr, nullptr, 0, 0};
}

/* A row at a whole factor F, each pixel repeated: what the nearest rule
 * gives (column c shows c / F), at a fraction of the time of looking every
 * column up, since F is known to the compiler. */
template <int F, typename PIXEL>
static void widen_row(PIXEL *row, const unsigned char *from, int w, const PIXEL *of_index)
{
   for (int c = 0; c < w; c++) {
      const PIXEL pixel = of_index[from[c]];
      for (int k = 0; k < F; k++)
         row[c * F + k] = pixel;
   }
}

template <typename PIXEL>
static void zoom_row(PIXEL *row, const unsigned char *from, int w, const ZOOM_MAPS *maps,
                     const PIXEL *of_index)
{
   const int factor = maps->w % w == 0 ? maps->w / w : 0;
   switch (factor) {
   case 1:
      widen_row<1>(row, from, w, of_index);
      return;
   case 2:
      widen_row<2>(row, from, w, of_index);
      return;
   case 3:
      widen_row<3>(row, from, w, of_index);
      return;
   case 4:
      widen_row<4>(row, from, w, of_index);
      return;
   case 5:
      widen_row<5>(row, from, w, of_index);
      return;
   default:
      for (int c = 0; c < maps->w; c++)
         row[c] = of_index[from[maps->columns[c]]];
   }
}

/* The image row that window row r shows (the maps of 1:1 are empty). */
static int source_row(const ZOOM_MAPS *maps, int r)
{
   return maps->rows ? maps->rows[r] : r;
}

/* The image zoomed into rows of PIXELs from (x, y), each index written as
 * of_index[index]: the 8-bit screen's indices themselves, or the window's
 * pixels. */
template <typename PIXEL>
static void zoom_rows(BITMAP *image, const ZOOM_MAPS *maps, unsigned char *const *to, int x, int y,
                      const PIXEL *of_index)
{
   const size_t row_bytes = sizeof(PIXEL) * static_cast<size_t>(maps->w);
   for (int r = 0; r < maps->h; r++) {
      PIXEL *row = reinterpret_cast<PIXEL *>(to[y + r]) + x;
      const int from_row = source_row(maps, r);
      /* A row that shows the same image row as the one above is a copy of it. */
      if (r > 0 && from_row == source_row(maps, r - 1)) {
         memcpy(row, reinterpret_cast<PIXEL *>(to[y + r - 1]) + x, row_bytes);
         continue;
      }
      const unsigned char *from = image->line[from_row];
      if (sizeof(PIXEL) == 1 && maps->w == image->w)
         memcpy(row, from, row_bytes);
      else
         zoom_row(row, from, image->w, maps, of_index);
   }
}

void zoom_into(BITMAP *image, const ZOOM_MAPS *maps, BITMAP *to, int x, int y)
{
   unsigned char same[PAL_SIZE];
   for (int i = 0; i < PAL_SIZE; i++)
      same[i] = static_cast<unsigned char>(i);
   zoom_rows(image, maps, to->line, x, y, same);
}

void zoom_into_pixels(BITMAP *image, const ZOOM_MAPS *maps, const WINDOW_PIXELS *pixels, int x,
                      int y)
{
   zoom_rows(image, maps, pixels->rows, x, y, pixels->of_index);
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
