/* JPEG writer: not written yet, every save fails. */
#include "formats.h"

int save_jpeg_ex(const char *, BITMAP *, const RGB *, const JPEG_SAVE_OPTIONS *)
{
   return 1;
}

int save_jpeg(const char *filename, BITMAP *bmp, const RGB *pal)
{
   JPEG_SAVE_OPTIONS options = {75, 0};
   return save_jpeg_ex(filename, bmp, pal, &options);
}
