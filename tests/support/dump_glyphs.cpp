/* Prints the glyphs of Allegro's own 8x8 font, so that the end-to-end tests
 * compare what the viewer draws with what Allegro draws and not with a copy
 * of the font of their own.
 *
 * One line per printable ASCII character: its code in decimal, then its eight
 * rows from the top as two hexadecimal digits each, the leftmost pixel in the
 * highest bit. Needs no display: Allegro starts with its SYSTEM_NONE driver
 * and draws on a memory bitmap.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <allegro.h>

static const int FIRST_CHARACTER = 32;
static const int LAST_CHARACTER = 126;
static const int CELL = 8;
static const int INK = 1;

/* print_glyph:
 *  Draws one character at the top left of a cleared cell and prints its rows.
 */
static void print_glyph(BITMAP *cell, int c)
{
   const char text[2] = {static_cast<char>(c), '\0'};
   clear_to_color(cell, 0);
   textout_ex(cell, font, text, 0, 0, INK, 0);
   printf("%d", c);
   for (int y = 0; y < CELL; y++) {
      unsigned row = 0;
      for (int x = 0; x < CELL; x++)
         row = (row << 1) | (getpixel(cell, x, y) == INK ? 1u : 0u);
      printf(" %02x", row);
   }
   printf("\n");
}

int main()
{
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "dump_glyphs: Allegro did not start\n");
      return 1;
   }
   if (text_length(font, "M") != CELL || text_height(font) != CELL) {
      fprintf(stderr, "dump_glyphs: the font is not 8x8\n");
      return 1;
   }
   BITMAP *cell = create_bitmap_ex(8, CELL, CELL);
   if (!cell) {
      fprintf(stderr, "dump_glyphs: no memory for a cell\n");
      return 1;
   }
   for (int c = FIRST_CHARACTER; c <= LAST_CHARACTER; c++)
      print_glyph(cell, c);
   destroy_bitmap(cell);
   return fflush(stdout) == 0 ? 0 : 1;
}
