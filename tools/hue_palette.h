/* The hue wheel that the sample images and the benchmark's images share, so
 * that both show every hue in 6-bit components. Header only: the two are
 * separate programs that link no library of their own. */
#ifndef PIXSCOPE_HUE_PALETTE_H
#define PIXSCOPE_HUE_PALETTE_H

#include <allegro.h>

inline void hue_palette(RGB *pal)
{
   for (int i = 0; i < PAL_SIZE; i++) {
      const int sector = i * 6 / PAL_SIZE;
      const int up = (i * 6 % PAL_SIZE) * 63 / PAL_SIZE, down = 63 - up;
      const int rgb[6][3] = {{63, up, 0},   {down, 63, 0}, {0, 63, up},
                             {0, down, 63}, {up, 0, 63},   {63, 0, down}};
      pal[i].r = static_cast<unsigned char>(rgb[sector][0]);
      pal[i].g = static_cast<unsigned char>(rgb[sector][1]);
      pal[i].b = static_cast<unsigned char>(rgb[sector][2]);
      pal[i].filler = 0;
   }
}

#endif
