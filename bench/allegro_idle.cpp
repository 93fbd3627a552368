/* Allegro alone, at rest: the services the viewer starts and a window of the
 * given size, either still or showing Allegro's file selector, and nothing of
 * the viewer's. The on-screen benchmark measures its CPU beside the viewer's,
 * as the floor that Allegro's own threads and dialog loop set.
 *
 *    allegro_idle WIDTH HEIGHT SELECTOR(0|1)
 */
#include <cstdlib>

#include <allegro.h>
#include <unistd.h>

static const int ARGUMENTS = 4;
static const char WINDOW_TITLE[] = "ALLEGRO IDLE";
static const int PATH_SIZE = 4096;

int main(int argc, char **argv)
{
   if (argc != ARGUMENTS || allegro_init() != 0)
      return 1;
   install_timer();
   install_keyboard();
   install_mouse();
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, atoi(argv[1]), atoi(argv[2]), 0, 0) != 0)
      return 1;
   set_window_title(WINDOW_TITLE);
   if (atoi(argv[3]) == 1) {
      static char path[PATH_SIZE];
      show_mouse(screen);
      file_select_ex("Allegro alone", path, nullptr, PATH_SIZE, OLD_FILESEL_WIDTH,
                     OLD_FILESEL_HEIGHT);
      return 0;
   }
   for (;;)
      pause();
}
END_OF_MAIN()
