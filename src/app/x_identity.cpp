/* Who the viewer's windows are to the desktop: WM_CLASS "pixscope",
 * "Pixscope" (which a panel matches against the desktop entries'
 * StartupWMClass), our icon instead of Allegro's, the title in UTF-8, and
 * the EWMH's process id.
 *
 * Allegro's X11 driver makes a window for every mode it sets, and names and
 * decorates each one from what it holds at that moment: the name and class,
 * and the icon as XPM data. Both must be in place before allegro_init, whose
 * window keeps Allegro's own name otherwise.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "app.h"
#include "icon.h"

static const char WINDOW_NAME[] = "pixscope";
static const char WINDOW_CLASS[] = "Pixscope";
static const int WINDOW_ICON_SIZE = 48;
/* The size docks scale _NET_WM_ICON from; 64 looks sharp in most of them. */
static const int NET_ICON_SIZE = 64;

/* What the program asks of its windows, set once with their identity, as
 * Allegro holds their name and class. */
static X_WINDOW_STYLE window_style = {0, 0};

/* The windows' icon, made on the viewer's connection (set_icon_hints). */
struct ICON_PIXMAPS {
   Pixmap icon;
   Pixmap mask;
   int tried;
};
static ICON_PIXMAPS icon_pixmaps = {None, None, 0};

static int icon_pixmaps_suit_screen(void);

/* x_set_window_identity:
 *  Names the windows to come and gives them our icon. Returns the icon's
 *  XPM data where Allegro makes the icon of each window (it must outlive
 *  every window Allegro makes), else NULL: on a TrueColor screen the icon is
 *  made once and given to each window by x_describe_window, and where there
 *  was no memory for the XPM the windows keep Allegro's icon.
 */
char **x_set_window_identity(const X_WINDOW_STYLE *style)
{
   window_style = *style;
   x_allegro_set_window_name(WINDOW_NAME, WINDOW_CLASS);
   if (icon_pixmaps_suit_screen())
      return nullptr;
   char **icon = make_icon_xpm(WINDOW_ICON_SIZE);
   if (icon)
      x_allegro_set_icon(icon);
   return icon;
}

/* x_release_window_identity:
 *  Frees the icon once no window will be made any more.
 */
void x_release_window_identity(char **icon)
{
   if (icon && x_allegro_icon() == icon)
      x_allegro_set_icon(nullptr);
   free(static_cast<void *>(icon));
}

const X_WINDOW_STYLE *x_window_style(void)
{
   return &window_style;
}

void x_forget_icon_pixmaps(void)
{
   icon_pixmaps = ICON_PIXMAPS{None, None, 0};
}

/* x_name_window:
 *  The title of the window on screen, in UTF-8, as
 *  _NET_WM_NAME and as WM_NAME (in the form Xlib's conversion gives it for
 *  the locale's text, COMPOUND_TEXT where Latin-1 cannot hold it). Allegro's
 *  set_window_title takes 128 ASCII bytes and only WM_NAME, and every mode
 *  switch rewrites that: so this runs after each. The properties go over the
 *  viewer's own connection, since Allegro's own belongs to its input thread; a
 *  window's properties can be set from any connection. Windows of a style
 *  without UTF-8 titles keep Allegro's title alone.
 */
void x_name_window(const char *utf8_title)
{
   /* The window the window manager sees, which Allegro names (its drawing
      window is a child of it). */
   Display *display = window_style.utf8_titles ? x_connection() : nullptr;
   const Window window = x_allegro_wm_window();
   if (!display || window == None)
      return;
   const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
   const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
   XChangeProperty(display, window, net_wm_name, utf8_string, 8, PropModeReplace,
                   reinterpret_cast<const unsigned char *>(utf8_title),
                   static_cast<int>(strlen(utf8_title)));
   XTextProperty text;
   char *list[] = {const_cast<char *>(utf8_title)};
   if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &text) >= Success) {
      XSetWMName(display, window, &text);
      XFree(text.value);
   } else {
      /* No conversion in this locale: the UTF-8 itself, which window
         managers read as well. */
      XChangeProperty(display, window, XA_WM_NAME, utf8_string, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(utf8_title),
                      static_cast<int>(strlen(utf8_title)));
   }
   XFlush(display);
}

/* _NET_WM_ICON, for the docks and task bars that read no WM_HINTS pixmap:
 * width, height, then ARGB pixels, each in a long, as Xlib wants format 32. */
static std::vector<long> net_wm_icon(void)
{
   std::vector<unsigned char> rgba(static_cast<size_t>(NET_ICON_SIZE) * NET_ICON_SIZE * 4);
   draw_icon(NET_ICON_SIZE, rgba.data());
   std::vector<long> cardinals;
   cardinals.reserve(2 + static_cast<size_t>(NET_ICON_SIZE) * NET_ICON_SIZE);
   cardinals.push_back(NET_ICON_SIZE);
   cardinals.push_back(NET_ICON_SIZE);
   for (size_t i = 0; i < rgba.size(); i += 4) {
      const unsigned long argb = static_cast<unsigned long>(rgba[i + 3]) << 24 |
                                 static_cast<unsigned long>(rgba[i]) << 16 |
                                 static_cast<unsigned long>(rgba[i + 1]) << 8 | rgba[i + 2];
      cardinals.push_back(static_cast<long>(argb));
   }
   return cardinals;
}

/* The WM_HINTS icon, made once on our connection (which outlives every
 * window) as a pixmap of the screen's depth with a one-bit mask, and given to
 * each window. Allegro's X11 driver makes it anew for every window from
 * the XPM it is given, asking the server for each of the icon's hundreds of
 * colours in a round trip of its own: most of the time a mode switch (each
 * change of zoom among them) took. Only on a TrueColor screen are the pixel
 * values known without asking; elsewhere Allegro goes on making it. */
static const int MIN_ICON_DEPTH = 15;
static const int COLOUR_BITS = 16; /* an X colour's samples */

static int icon_pixmaps_suit_screen(void)
{
   Display *display = x_connection();
   if (!display)
      return 0;
   const int screen = DefaultScreen(display);
   return DefaultVisual(display, screen)->c_class == TrueColor &&
          DefaultDepth(display, screen) >= MIN_ICON_DEPTH;
}

/* The pixel of an 8-bit sample under a TrueColor mask: the sample's top bits
 * as an X colour, as the server's own colour allocation gives them. */
static unsigned long sample_pixel(unsigned char sample, unsigned long mask)
{
   int shift = 0, bits = 0;
   while (mask && !(mask >> shift & 1))
      shift++;
   while (mask >> (shift + bits) & 1)
      bits++;
   const unsigned long colour = sample * 257UL;
   return (colour >> (COLOUR_BITS - bits)) << shift;
}

static Pixmap make_icon_pixmap(Display *display, const unsigned char *rgba, int size)
{
   const int screen = DefaultScreen(display);
   Visual *visual = DefaultVisual(display, screen);
   const int depth = DefaultDepth(display, screen);
   char *data = static_cast<char *>(malloc(static_cast<size_t>(size) * size * 4));
   if (!data)
      return None;
   XImage *image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, data,
                                static_cast<unsigned>(size), static_cast<unsigned>(size), 32, 0);
   if (!image) {
      free(data);
      return None;
   }
   for (int y = 0; y < size; y++) {
      for (int x = 0; x < size; x++) {
         const unsigned char *px = rgba + (static_cast<size_t>(y) * size + x) * 4;
         XPutPixel(image, x, y,
                   sample_pixel(px[0], visual->red_mask) | sample_pixel(px[1], visual->green_mask) |
                      sample_pixel(px[2], visual->blue_mask));
      }
   }
   const Pixmap pixmap =
      XCreatePixmap(display, RootWindow(display, screen), static_cast<unsigned>(size),
                    static_cast<unsigned>(size), static_cast<unsigned>(depth));
   GC gc = XCreateGC(display, pixmap, 0, nullptr);
   XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(size),
             static_cast<unsigned>(size));
   XFreeGC(display, gc);
   XDestroyImage(image); /* frees data */
   return pixmap;
}

/* The mask as XBM data: a bit a pixel, the first pixel in the lowest bit,
 * rows padded to whole bytes; pixels at least half opaque are drawn, as in
 * the XPM. */
static Pixmap make_icon_mask(Display *display, const unsigned char *rgba, int size)
{
   const int row_bytes = (size + CHAR_BIT - 1) / CHAR_BIT;
   std::vector<unsigned char> bits(static_cast<size_t>(row_bytes) * size, 0);
   for (int y = 0; y < size; y++) {
      for (int x = 0; x < size; x++) {
         unsigned char &byte = bits[static_cast<size_t>(y) * row_bytes + x / CHAR_BIT];
         if (rgba[(static_cast<size_t>(y) * size + x) * 4 + 3] >= ICON_OPAQUE_FROM)
            byte = static_cast<unsigned char>(byte | 1U << (x % CHAR_BIT));
      }
   }
   return XCreateBitmapFromData(display, DefaultRootWindow(display),
                                reinterpret_cast<const char *>(bits.data()),
                                static_cast<unsigned>(size), static_cast<unsigned>(size));
}

static void make_icon_pixmaps(Display *display, ICON_PIXMAPS *made)
{
   std::vector<unsigned char> rgba(static_cast<size_t>(WINDOW_ICON_SIZE) * WINDOW_ICON_SIZE * 4);
   draw_icon(WINDOW_ICON_SIZE, rgba.data());
   made->icon = make_icon_pixmap(display, rgba.data(), WINDOW_ICON_SIZE);
   if (made->icon != None)
      made->mask = make_icon_mask(display, rgba.data(), WINDOW_ICON_SIZE);
   if (made->icon != None && made->mask == None) {
      XFreePixmap(display, made->icon);
      made->icon = None;
   }
}

static void set_icon_hints(Display *display, Window window)
{
   if (!icon_pixmaps.tried) {
      icon_pixmaps.tried = 1;
      if (icon_pixmaps_suit_screen())
         make_icon_pixmaps(display, &icon_pixmaps);
   }
   if (icon_pixmaps.icon == None)
      return;
   XWMHints *hints = XGetWMHints(display, window);
   XWMHints fresh;
   memset(&fresh, 0, sizeof fresh);
   XWMHints *set = hints ? hints : &fresh;
   set->flags |= IconPixmapHint | IconMaskHint;
   set->icon_pixmap = icon_pixmaps.icon;
   set->icon_mask = icon_pixmaps.mask;
   XSetWMHints(display, window, set);
   if (hints)
      XFree(hints);
}

/* Drawn once: drawing it takes milliseconds, and every mode switch (each
 * change of zoom among them) gives it to a new window. */
static void set_wm_icon(Display *display, Window window)
{
   static const std::vector<long> cardinals = net_wm_icon();
   XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                   PropModeReplace, reinterpret_cast<const unsigned char *>(cardinals.data()),
                   static_cast<int>(cardinals.size()));
}

/* The EWMH asks for _NET_WM_PID only together with WM_CLIENT_MACHINE, which
 * says on which host the process id counts. */
static void set_wm_process(Display *display, Window window)
{
   char host[HOST_NAME_MAX + 1];
   if (gethostname(host, sizeof host) != 0)
      return;
   host[HOST_NAME_MAX] = '\0';
   char *names[] = {host};
   XTextProperty machine;
   if (XStringListToTextProperty(names, 1, &machine) == 0)
      return;
   XSetWMClientMachine(display, window, &machine);
   XFree(machine.value);
   const long pid = getpid();
   XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                   PropModeReplace, reinterpret_cast<const unsigned char *>(&pid), 1);
}

/* After every mode switch: each one makes a new window. */
void x_describe_window(void)
{
   Display *display = x_connection();
   const Window window = x_allegro_top_window();
   if (!display || !window)
      return;
   set_icon_hints(display, window);
   set_wm_icon(display, window);
   set_wm_process(display, window);
   XFlush(display);
}
