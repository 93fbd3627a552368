/* allegro_text TEXT: how Allegro's own font draws a line of text, for the
 * end-to-end tests to compare the screen with glyph by glyph. Prints the
 * line's width and height, then one row of '#' (ink) and '.' per pixel row.
 * Needs no display: Allegro runs without a system driver.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <allegro.h>

static const int INK = 1;

int main(int argc, char **argv)
{
   if (argc != 2 || install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 2;
   set_color_depth(8);
   const int w = text_length(font, argv[1]);
   const int h = text_height(font);
   BITMAP *line = create_bitmap(w > 0 ? w : 1, h);
   if (!line)
      return 2;
   clear_to_color(line, 0);
   textout_ex(line, font, argv[1], 0, 0, INK, -1);
   printf("%d %d\n", w, h);
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++)
         putchar(getpixel(line, x, y) == INK ? '#' : '.');
      putchar('\n');
   }
   destroy_bitmap(line);
   return 0;
}
END_OF_MAIN()
