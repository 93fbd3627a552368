/* The picture on screen at its zoom: in a window of exactly the
 * zoomed size, or full screen, centred on the palette's darkest colour.
 *
 * Every change of size is a mode switch, and every mode switch makes a new
 * window, which a window manager holds as a new one: the full-screen state is
 * asked for again after each. A change of zoom full screen keeps the window
 * and only draws again.
 *
 * The help is drawn at the font's own size (one screen pixel to a font
 * pixel), centred on the window's width from its top, at every zoom: 8 x 8
 * glyphs are as readable on a 4x window as on a 1x one, and scaling them with
 * a divisor would lose them.
 */
#include <algorithm>
#include <chrono>
#include <climits>

#include "open.h"

/* How often the view loop reads, full screen, whether the window manager
 * still holds the window so: it has no event for that. */
static const long long FULLSCREEN_WATCH_MS = 100;
static const int FULLSCREEN_ASKS_MAX = 30;
/* The virtual screen behind a window takes the full screen up to a screen of
 * this many pixels (3840 x 2160): its window pixels, 4 bytes each, are made
 * resident while a picture is shown. */
static const long long VIRTUAL_SCREEN_MOST_PIXELS = 3840LL * 2160;
/* Full screen, the zoom that fits is the largest whole one. */
static const int NO_MOST_FACTOR = INT_MAX;

/* The area the picture may take: the work area for a window, the whole
 * screen full screen; Allegro's idea of the desktop where the X server does
 * not say. */
static ZOOM_VIEW zoom_view_of(const PICTURE_VIEW *view, const BITMAP *image)
{
   ZOOM_VIEW zv = {image->w, image->h, 0, 0, view->aspect};
   const int known = view->fullscreen ? x_screen_size(&zv.area_w, &zv.area_h)
                                      : x_work_area(&zv.area_w, &zv.area_h);
   if (!known || zv.area_w < 1 || zv.area_h < 1)
      get_desktop_resolution(&zv.area_w, &zv.area_h);
   return zv;
}

static int most_factor(const PICTURE_VIEW *view)
{
   return view->fullscreen ? NO_MOST_FACTOR : MOST_FITTING_FACTOR;
}

/* The zoom this picture is shown at: the chosen one carried over (the
 * largest that fits where it does not), else the one that fits it. */
static ZOOM settle_zoom(PICTURE_VIEW *view, const ZOOM_VIEW *zv)
{
   ZOOM *zoom = view->fullscreen ? &view->screen_zoom : &view->window_zoom;
   const int chosen = view->fullscreen ? view->screen_zoom_chosen : view->window_zoom_chosen;
   if (!chosen)
      return fitting_zoom_up_to(zv, most_factor(view));
   *zoom = carried_zoom_up_to(zv, *zoom, most_factor(view));
   return *zoom;
}

/* The picture's size at its zoom, and the size of the next larger zoom that
 * fits (the size itself where none does); the maps of the zoom in the view.
 * With no memory for the maps the picture is shown at 1:1, in a window of
 * its own size. */
static void zoom_picture(PICTURE_VIEW *view, BITMAP *image, const ZOOM_VIEW *zv, int *w, int *h,
                         int *next_w, int *next_h)
{
   const ZOOM zoom = settle_zoom(view, zv);
   zoomed_size(zv, zoom, w, h);
   zoomed_size(zv, step_zoom(zv, zoom, 1), next_w, next_h);
   free_zoom_maps(&view->maps);
   if (!make_zoom_maps(&view->maps, image->w, image->h, *w, *h)) {
      *w = *next_w = image->w;
      *h = *next_h = image->h;
      make_zoom_maps(&view->maps, image->w, image->h, *w, *h);
   }
}

/* Full screen, the darkest colour around the picture, written into rows of
 * PIXELs: the screen's lines, or the window's pixels. */
template <typename PIXEL>
static void fill_around(const PICTURE_VIEW *view, unsigned char *const *rows, PIXEL colour)
{
   const int x = view->x, y = view->y, w = view->maps.w, h = view->maps.h;
   for (int r = 0; r < SCREEN_H; r++) {
      PIXEL *row = reinterpret_cast<PIXEL *>(rows[r]);
      if (r < y || r >= y + h) {
         std::fill_n(row, SCREEN_W, colour);
      } else {
         std::fill_n(row, x, colour);
         std::fill_n(row + x + w, SCREEN_W - x - w, colour);
      }
   }
}

static int picture_within_screen(const PICTURE_VIEW *view)
{
   return view->x >= 0 && view->y >= 0 && view->x + view->maps.w <= SCREEN_W &&
          view->y + view->maps.h <= SCREEN_H;
}

/* The picture zoomed straight into the window's pixels and sent, and only
 * then into the screen's lines, which the palette keys and the help convert
 * again: the window's pixels reach the server before the screen's copy is
 * made. 0 where the window's pixels are not such. */
static int draw_in_window_pixels(const PICTURE_VIEW *view, BITMAP *image, const RGB *pal,
                                 BITMAP *on)
{
   WINDOW_PIXELS pixels;
   if (!x_window_pixels(&pixels))
      return 0;
   zoom_into_pixels(image, &view->maps, &pixels, view->x, view->y);
   const int darkest = view->fullscreen ? darkest_colour(pal) : 0;
   if (view->fullscreen) {
      fill_around(view, pixels.rows, pixels.of_index[darkest]);
      x_send_window(0, 0, SCREEN_W, SCREEN_H);
   } else {
      x_send_window(view->x, view->y, view->maps.w, view->maps.h);
   }
   x_send_drawing(0);
   zoom_into(image, &view->maps, on, view->x, view->y);
   if (view->fullscreen)
      fill_around(view, on->line, static_cast<unsigned char>(darkest));
   return 1;
}

/* The picture zoomed straight into the screen's lines and sent from there:
 * its rows that repeat are converted once (x_send_screen). 0 where the
 * screen is not such. */
static int draw_on_screen_lines(const PICTURE_VIEW *view, BITMAP *image, const RGB *pal, BITMAP *on)
{
   if (!x_can_send_screen() || bitmap_color_depth(on) != 8)
      return 0;
   zoom_into(image, &view->maps, on, view->x, view->y);
   if (view->fullscreen) {
      fill_around(view, on->line, static_cast<unsigned char>(darkest_colour(pal)));
      x_send_screen(0, 0, SCREEN_W, SCREEN_H);
   } else {
      x_send_screen(view->x, view->y, view->maps.w, view->maps.h);
   }
   return 1;
}

/* Elsewhere through Allegro, which sends what it draws itself, from a
 * zoomed copy of the picture; where there is no memory for the copy, the
 * picture at 1:1 on the darkest colour. */
static void draw_picture(const PICTURE_VIEW *view, BITMAP *image, const RGB *pal)
{
   BITMAP *const on = screen;
   if (!on || (picture_within_screen(view) && (draw_in_window_pixels(view, image, pal, on) ||
                                               draw_on_screen_lines(view, image, pal, on))))
      return;
   const int actual = view->maps.w == image->w && view->maps.h == image->h;
   BITMAP *zoomed = actual ? nullptr : create_bitmap_ex(8, view->maps.w, view->maps.h);
   if (zoomed)
      zoom_into(image, &view->maps, zoomed, 0, 0);
   if (view->fullscreen || (!actual && !zoomed))
      clear_to_color(on, darkest_colour(pal));
   BITMAP *shown = zoomed ? zoomed : image;
   blit(shown, on, 0, 0, view->x, view->y, shown->w, shown->h);
   if (zoomed)
      destroy_bitmap(zoomed);
}

/* place_and_draw:
 *  Draws the picture at its zoom on the screen as it is (the full screen
 *  centred, the rest in the darkest colour), in its palette: the drawing
 *  covers all the window shows, so the palette is taken before it and the
 *  picture converted to the window's pixels once.
 */
static void place_and_draw(PICTURE_VIEW *view, BITMAP *image, const RGB *pal)
{
   view->x = view->fullscreen ? (SCREEN_W - view->maps.w) / 2 : 0;
   view->y = view->fullscreen ? (SCREEN_H - view->maps.h) / 2 : 0;
   set_palette_before_drawing(pal);
   draw_picture(view, image, pal);
   show_palette(pal, 1);
}

/* The screen is the one show_zoomed_picture set up with a larger virtual
 * screen behind its window (no command screen has been set since). */
static int window_can_grow(const PICTURE_VIEW *view)
{
   return screen && view->virtual_screen_mode == display_mode_serial() + 1;
}

/* Full screen asked for, or given up, on the window as it is: a window
 * resized into full screen keeps the state until it is asked to drop it (a
 * new window starts without it). */
static void ask_fullscreen(PICTURE_VIEW *view)
{
   if (view->fullscreen) {
      x_request_fullscreen(1);
      view->fullscreen_asked = 1;
      view->fullscreen_held = 0;
      view->fullscreen_asks = 0;
      view->watched_at_ms = 0;
   } else if (view->fullscreen_asked) {
      x_request_fullscreen(0);
      view->fullscreen_asked = 0;
   }
}

/* show_in_area:
 *  Switches to the window the picture takes at its zoom in the area zv holds
 *  (the work area, or the screen full screen), or to a full screen, and
 *  draws it; 1 when that took a new window. A window is set up with a
 *  virtual screen behind it as large as the next larger zoom and the full
 *  screen, so that a step of the zoom within it, or the full-screen toggle,
 *  only resizes the window: a mode switch makes the screen anew (tens of
 *  milliseconds for a large one) and a new window to the window manager. The
 *  virtual screen costs its 8-bit pixels and, up to
 *  VIRTUAL_SCREEN_MOST_PIXELS, the window's pixels of it, made resident while
 *  the picture is shown.
 */
static int show_in_area(PICTURE_VIEW *view, BITMAP *image, const RGB *pal, const ZOOM_VIEW *zv)
{
   int w = 0, h = 0, next_w = 0, next_h = 0;
   zoom_picture(view, image, zv, &w, &h, &next_w, &next_h);
   DISPLAY_MODE mode = {GFX_AUTODETECT_WINDOWED, w, h};
   int screen_w = 0, screen_h = 0;
   if (!x_screen_size(&screen_w, &screen_h))
      get_desktop_resolution(&screen_w, &screen_h);
   if (static_cast<long long>(screen_w) * screen_h > VIRTUAL_SCREEN_MOST_PIXELS)
      screen_w = screen_h = 0; /* full screen is a mode switch there */
   if (view->fullscreen) {
      mode.w = zv->area_w;
      mode.h = zv->area_h;
   }
   if (screen && SCREEN_W == mode.w && SCREEN_H == mode.h) {
      /* The window is already the size the picture calls for: what a mode
         switch would leave, without the new window and the waits for
         Allegro's timer that a switch costs. */
      if (view->fullscreen && !view->fullscreen_held) {
         x_request_fullscreen(1);
         view->fullscreen_asked = 1;
      } else if (!view->fullscreen) {
         ask_fullscreen(view);
      }
      place_and_draw(view, image, pal);
      return 0;
   }
   if (window_can_grow(view)) {
      x_hold_window_requests(1);
      const int resized = x_resize_window(mode.w, mode.h, !view->fullscreen);
      if (resized) {
         ask_fullscreen(view);
         place_and_draw(view, image, pal);
      }
      x_hold_window_requests(0);
      if (resized)
         return 0;
   }
   shorten_mode_switch_waits(1);
   /* As for pixscope's image: the new window shows nothing before the
      picture, which is converted to the window's pixels once. */
   x_hold_window_drawing(1);
   const int virtual_w = next_w > screen_w ? next_w : screen_w;
   const int virtual_h = next_h > screen_h ? next_h : screen_h;
   set_display_mode_with_virtual_screen(&mode, virtual_w > mode.w ? virtual_w : mode.w,
                                        virtual_h > mode.h ? virtual_h : mode.h);
   view->virtual_screen_mode = display_mode_serial() + 1;
   view->fullscreen_asked = 0;
   ask_fullscreen(view);
   x_hold_window_drawing(0);
   place_and_draw(view, image, pal);
   if (static_cast<long long>(VIRTUAL_W) * VIRTUAL_H <= VIRTUAL_SCREEN_MOST_PIXELS)
      x_make_virtual_screen_resident();
   shorten_mode_switch_waits(0);
   return 1;
}

int show_zoomed_picture(PICTURE_VIEW *view, BITMAP *image, const RGB *pal)
{
   const ZOOM_VIEW zv = zoom_view_of(view, image);
   return show_in_area(view, image, pal, &zv);
}

/* change_view:
 *  1 when it has switched to a new window. The 4:3 shape changes only the
 *  pictures whose size a CRT showed taller. Full screen, a new zoom is drawn
 *  in the same window.
 */
int change_view(PICTURE_VIEW *view, BITMAP *image, const RGB *pal, VIEW_CHANGE change)
{
   ZOOM_VIEW zv = zoom_view_of(view, image);
   ZOOM *zoom = view->fullscreen ? &view->screen_zoom : &view->window_zoom;
   int *chosen = view->fullscreen ? &view->screen_zoom_chosen : &view->window_zoom_chosen;
   const ZOOM now = settle_zoom(view, &zv);
   int switch_mode = !view->fullscreen;
   switch (change) {
   case VIEW_ZOOM_IN:
   case VIEW_ZOOM_OUT:
      *zoom = step_zoom(&zv, now, change == VIEW_ZOOM_IN ? 1 : -1);
      *chosen = 1;
      break;
   case VIEW_ACTUAL_SIZE:
      *zoom = actual_size_zoom(&zv);
      *chosen = 1;
      break;
   case VIEW_FIT:
      *chosen = 0;
      break;
   case VIEW_FULLSCREEN:
      view->fullscreen = !view->fullscreen;
      view->screen_zoom_chosen = 0; /* full screen begins at the largest that fits */
      switch_mode = 1;
      break;
   case VIEW_ASPECT:
      if (!aspect_applies(image->w, image->h))
         return 0;
      view->aspect = !view->aspect;
      break;
   }
   /* The area read once for the key, unless the key changed which it is. */
   if (change == VIEW_FULLSCREEN)
      zv = zoom_view_of(view, image);
   zv.aspect = view->aspect;
   if (switch_mode)
      return show_in_area(view, image, pal, &zv);
   int w = 0, h = 0, next_w = 0, next_h = 0;
   zoom_picture(view, image, &zv, &w, &h, &next_w, &next_h);
   place_and_draw(view, image, pal);
   return 0;
}

/* draw_picture_again:
 *  Over the help, in the palette on screen.
 */
void draw_picture_again(const PICTURE_VIEW *view, BITMAP *image)
{
   PALETTE pal;
   get_palette(pal);
   draw_picture(view, image, pal);
}

static long long now_ms(void)
{
   using std::chrono::steady_clock;
   return std::chrono::duration_cast<std::chrono::milliseconds>(
             steady_clock::now().time_since_epoch())
      .count();
}

/* fullscreen_left_by_window_manager:
 *  Full screen, whether the window manager has taken the window out of it
 *  (by its own key or menu) after it had put it there. Read at most every
 *  FULLSCREEN_WATCH_MS, and the request sent again until it is held.
 */
int fullscreen_left_by_window_manager(PICTURE_VIEW *view)
{
   if (!view->fullscreen)
      return 0;
   const long long now = now_ms();
   if (now - view->watched_at_ms < FULLSCREEN_WATCH_MS)
      return 0;
   view->watched_at_ms = now;
   const int held = x_window_fullscreen();
   if (held == 1)
      view->fullscreen_held = 1;
   /* A window manager that has not yet taken the new window on drops the
      request; it is asked again until it answers, a while at most. */
   if (held == 0 && !view->fullscreen_held && view->fullscreen_asks < FULLSCREEN_ASKS_MAX) {
      x_request_fullscreen(1);
      view->fullscreen_asks++;
   }
   return held == 0 && view->fullscreen_held;
}

void release_picture_view(PICTURE_VIEW *view)
{
   free_zoom_maps(&view->maps);
}
