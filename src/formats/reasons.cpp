/* The reasons the formats library gives, each worded once, so that every
 * reader, check and writer says the same thing in the same words.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "formats_internal.h"

void refuse_layout(REASON *reason, const char *format, ...)
{
   char layout[REASON_TEXT_SIZE];
   va_list args;
   va_start(args, format);
   vsnprintf(layout, sizeof layout, format, args);
   va_end(args);
   refuse(reason, "%s is not read", layout);
}

void refuse_not_format(REASON *reason, const char *format_name)
{
   refuse(reason, "not a %s image", format_name);
}

void refuse_claimed_size(REASON *reason, long long w, long long h)
{
   if (w * h < 0)
      refuse(reason, "claims %lld x %lld pixels, a size no image has", w, h);
   else
      refuse(reason, "claims %lld x %lld pixels, more than the %d x %d limit", w, h,
             MOST_IMAGE_SIDE, MOST_IMAGE_SIDE);
}

void refuse_file_too_large(REASON *reason, long long most_bytes)
{
   refuse(reason, "is larger than %lld bytes, more than any image that is read needs", most_bytes);
}

void refuse_no_memory(REASON *reason)
{
   refuse_errno(reason, ENOMEM);
}

void refuse_no_reader(REASON *reason, const char *extension)
{
   if (extension[0])
      refuse(reason, "no reader for .%s files", extension);
   else
      refuse(reason, "no extension to choose a reader by");
}

void refuse_no_pixels(REASON *reason, int w, int h)
{
   refuse(reason, "an image of %d x %d pixels has none to write", w, h);
}

void note_ends_in_row(REASON *reason, int row, int h)
{
   note_damage(reason, "ends in row %d of %d", row, h);
}

void note_ends_in(REASON *reason, const char *part)
{
   note_damage(reason, "ends in its %s", part);
}
