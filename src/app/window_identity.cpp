/* Who the viewer's windows are to the desktop: WM_CLASS "pixscope",
 * "Pixscope" (which a panel matches against the desktop entries'
 * StartupWMClass) and our icon instead of Allegro's.
 *
 * Allegro's X11 driver makes a window for every mode it sets, and names and
 * decorates each one from what it holds at that moment: the name and class
 * from xwin_set_window_name, the icon from its global allegro_icon (XPM
 * data, which no Allegro header declares). Both must be in place before
 * allegro_init, whose window keeps Allegro's own name otherwise.
 */
#include <allegro.h>
#include <xalleg.h>

#include <cstdlib>

#include "app.h"
#include "icon.h"

extern "C" void *allegro_icon;

static const char WINDOW_NAME[] = "pixscope";
static const char WINDOW_CLASS[] = "Pixscope";
static const int WINDOW_ICON_SIZE = 48;

/* set_window_identity:
 *  Names the windows to come and gives them our icon. Returns the icon's
 *  XPM data, which must outlive every window Allegro makes; NULL when there
 *  was no memory for it (the windows keep Allegro's icon then).
 */
char **set_window_identity(void)
{
   xwin_set_window_name(WINDOW_NAME, WINDOW_CLASS);
   char **icon = make_icon_xpm(WINDOW_ICON_SIZE);
   if (icon)
      allegro_icon = icon;
   return icon;
}

/* release_window_identity:
 *  Frees the icon once no window will be made any more.
 */
void release_window_identity(char **icon)
{
   if (icon && allegro_icon == icon)
      allegro_icon = nullptr;
   free(static_cast<void *>(icon));
}
