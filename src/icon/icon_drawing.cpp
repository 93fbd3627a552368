/* PIXSCOPE's icon: a tile of sixteen palette colours with a magnifying glass
 * over it, drawn from its shapes at any size (with 4x4 samples per pixel, so
 * edges are smooth). The installed icons and the windows' own icon are both
 * drawn here, so they cannot drift apart.
 */
#include <cmath>
#include <cstddef>

#include "icon.h"

struct COLOUR {
   double r, g, b, a; /* 0..1, not premultiplied */
};

struct POINT {
   double x, y; /* 0..1 across the icon, y downwards */
};

static const int SAMPLES = 4; /* per pixel along each axis */

/* The shapes, in icon units. */
static const double TILE_EDGE = 0.06;
static const double TILE_RADIUS = 0.13;
static const double TILE_BORDER = 0.035;
static const double GRID_EDGE = 0.14;
static const int GRID_CELLS = 4;
static const POINT LENS_CENTRE = {0.48, 0.48};
static const double LENS_RADIUS = 0.25;
static const double RIM_WIDTH = 0.065;
static const double LENS_ZOOM = 2.0;
static const POINT HANDLE_START = {0.70, 0.70};
static const POINT HANDLE_END = {0.91, 0.91};
static const double HANDLE_RADIUS = 0.065;

static const COLOUR TRANSPARENT = {0, 0, 0, 0};
static const COLOUR PAPER = {0.95, 0.95, 0.93, 1};
static const COLOUR INK = {0.13, 0.14, 0.17, 1};
static const COLOUR GLINT = {1, 1, 1, 0.35};

/* hue_colour:
 *  A fully saturated colour at a place on the hue wheel (0..1).
 */
static COLOUR hue_colour(double hue)
{
   const double h = 6.0 * (hue - std::floor(hue));
   const int sector = static_cast<int>(h) % 6;
   const double f = h - std::floor(h);
   const double up = 0.15 + 0.8 * f, down = 0.95 - 0.8 * f, lo = 0.15, hi = 0.95;
   const COLOUR wheel[6] = {{hi, up, lo, 1},   {down, hi, lo, 1}, {lo, hi, up, 1},
                            {lo, down, hi, 1}, {up, lo, hi, 1},   {hi, lo, down, 1}};
   return wheel[sector];
}

/* grid_colour:
 *  The tile's picture: a 4x4 grid of palette colours, PAPER outside it.
 */
static COLOUR grid_colour(POINT p)
{
   const double span = 1.0 - 2 * GRID_EDGE;
   const double u = (p.x - GRID_EDGE) / span, v = (p.y - GRID_EDGE) / span;
   if (u < 0 || u >= 1 || v < 0 || v >= 1)
      return PAPER;
   const int col = static_cast<int>(u * GRID_CELLS), row = static_cast<int>(v * GRID_CELLS);
   /* Neighbouring cells step round the wheel by a prime, so no two look alike. */
   const int index = (row * GRID_CELLS + col) * 5 % (GRID_CELLS * GRID_CELLS);
   return hue_colour(static_cast<double>(index) / (GRID_CELLS * GRID_CELLS));
}

/* inside_rounded_square:
 *  Whether p lies in the square from edge to 1 - edge with rounded corners.
 */
static bool inside_rounded_square(POINT p, double edge, double radius)
{
   const double lo = edge + radius, hi = 1.0 - edge - radius;
   const double dx = p.x < lo ? lo - p.x : (p.x > hi ? p.x - hi : 0.0);
   const double dy = p.y < lo ? lo - p.y : (p.y > hi ? p.y - hi : 0.0);
   return p.x >= edge && p.x <= 1.0 - edge && p.y >= edge && p.y <= 1.0 - edge &&
          dx * dx + dy * dy <= radius * radius;
}

/* distance_to_segment:
 *  How far p lies from the line segment a-b.
 */
static double distance_to_segment(POINT p, POINT a, POINT b)
{
   const double abx = b.x - a.x, aby = b.y - a.y;
   double t = ((p.x - a.x) * abx + (p.y - a.y) * aby) / (abx * abx + aby * aby);
   t = t < 0 ? 0 : (t > 1 ? 1 : t);
   return std::hypot(p.x - (a.x + t * abx), p.y - (a.y + t * aby));
}

/* over:
 *  Composites top over bottom.
 */
static COLOUR over(COLOUR top, COLOUR bottom)
{
   const double a = top.a + bottom.a * (1 - top.a);
   if (a <= 0)
      return TRANSPARENT;
   const double keep = bottom.a * (1 - top.a);
   return {(top.r * top.a + bottom.r * keep) / a, (top.g * top.a + bottom.g * keep) / a,
           (top.b * top.a + bottom.b * keep) / a, a};
}

/* icon_colour:
 *  The icon at one point: the tile with its border, then the lens with the
 *  grid enlarged behind it, its rim, and the handle.
 */
static COLOUR icon_colour(POINT p)
{
   COLOUR c = TRANSPARENT;
   if (inside_rounded_square(p, TILE_EDGE, TILE_RADIUS))
      c = INK;
   if (inside_rounded_square(p, TILE_EDGE + TILE_BORDER, TILE_RADIUS - TILE_BORDER))
      c = grid_colour(p);

   const double d = std::hypot(p.x - LENS_CENTRE.x, p.y - LENS_CENTRE.y);
   if (d < LENS_RADIUS) {
      const POINT seen = {LENS_CENTRE.x + (p.x - LENS_CENTRE.x) / LENS_ZOOM,
                          LENS_CENTRE.y + (p.y - LENS_CENTRE.y) / LENS_ZOOM};
      c = grid_colour(seen);
      /* A glint in the upper left of the glass. */
      const double gx = p.x - (LENS_CENTRE.x - 0.09), gy = p.y - (LENS_CENTRE.y - 0.09);
      if (gx * gx + gy * gy < 0.055 * 0.055)
         c = over(GLINT, c);
   }
   if (d >= LENS_RADIUS && d < LENS_RADIUS + RIM_WIDTH)
      c = INK;
   if (distance_to_segment(p, HANDLE_START, HANDLE_END) < HANDLE_RADIUS)
      c = INK;
   return c;
}

/* draw_icon:
 *  The icon as size x size RGBA pixels into rgba (size * size * 4 bytes),
 *  8 bits a sample, not premultiplied, rows top first.
 */
void draw_icon(int size, unsigned char *rgba)
{
   for (int y = 0; y < size; y++) {
      for (int x = 0; x < size; x++) {
         double r = 0, g = 0, b = 0, a = 0; /* premultiplied sums */
         for (int sy = 0; sy < SAMPLES; sy++) {
            for (int sx = 0; sx < SAMPLES; sx++) {
               const POINT p = {(x + (sx + 0.5) / SAMPLES) / size,
                                (y + (sy + 0.5) / SAMPLES) / size};
               const COLOUR c = icon_colour(p);
               r += c.r * c.a;
               g += c.g * c.a;
               b += c.b * c.a;
               a += c.a;
            }
         }
         unsigned char *px = &rgba[(static_cast<size_t>(y) * size + x) * 4];
         const double n = SAMPLES * SAMPLES;
         px[0] = static_cast<unsigned char>(a > 0 ? std::lround(255 * r / a) : 0);
         px[1] = static_cast<unsigned char>(a > 0 ? std::lround(255 * g / a) : 0);
         px[2] = static_cast<unsigned char>(a > 0 ? std::lround(255 * b / a) : 0);
         px[3] = static_cast<unsigned char>(std::lround(255 * a / n));
      }
   }
}
