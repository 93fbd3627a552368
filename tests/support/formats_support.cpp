/*
 * Loads a picture with the reader its content selects, or runs one given reader and keeps only its
 * success and its reason.
 */
#include "formats_support.h"

BITMAP *load_screenshot_by_content(const char *path, RGB *pal, REASON *reason)
{
   return load_image_as(find_format_by_content(path), path, pal, reason);
}

READ_RESULT read_with_reason(READER_PROC read, const std::string &path)
{
   PALETTE pal;
   REASON reason;
   clear_reason(&reason);
   BITMAP *bmp = read(path.c_str(), pal, &reason);
   if (bmp)
      destroy_bitmap(bmp);
   return {bmp != nullptr, reason.level, reason.text};
}
