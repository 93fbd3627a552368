/* JPEG reader: not written yet, every file is unreadable. */
#include "formats.h"

BITMAP *load_jpeg_ex(const char *, RGB *, const JPEG_LOAD_OPTIONS *)
{
   return nullptr;
}

BITMAP *load_jpeg(const char *filename, RGB *pal)
{
   JPEG_LOAD_OPTIONS options = {0};
   return load_jpeg_ex(filename, pal, &options);
}
