/* FILE_PICTUREs written in their own values. */
#include "formats_internal.h"

static int not_yet(REASON *reason)
{
   refuse(reason, "not written yet");
   return 1;
}

int write_raw_picture(const char *, const FILE_PICTURE *, const WRITE_OPTIONS *, REASON *reason)
{
   return not_yet(reason);
}

int write_jpeg_picture(const char *, const FILE_PICTURE *, const WRITE_OPTIONS *, REASON *reason)
{
   return not_yet(reason);
}

int write_pcx_picture(const char *, const FILE_PICTURE *, const WRITE_OPTIONS *, REASON *reason)
{
   return not_yet(reason);
}

int write_bmp_picture(const char *, const FILE_PICTURE *, const WRITE_OPTIONS *, REASON *reason)
{
   return not_yet(reason);
}

int write_png_picture(const char *, const FILE_PICTURE *, const WRITE_OPTIONS *, REASON *reason)
{
   return not_yet(reason);
}
