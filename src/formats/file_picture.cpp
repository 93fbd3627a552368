/* A file's picture in its own values, by the reader of its format. */
#include "formats_internal.h"

int read_file_picture(const IMAGE_FORMAT *format, const char *path, FILE_PICTURE *picture,
                      REASON *reason)
{
   *picture = FILE_PICTURE{};
   if (!format || !format->read_picture) {
      refuse_no_reader(reason, format ? format->extension : "");
      return 1;
   }
   if (format->read_picture(path, picture, reason) != 0) {
      release_file_picture(picture);
      return 1;
   }
   return 0;
}

void release_file_picture(FILE_PICTURE *picture)
{
   if (picture->bmp)
      destroy_bitmap(picture->bmp);
   *picture = FILE_PICTURE{};
}
