/* The reasons the formats library gives, each worded once, so that every
 * reader, check and writer says the same thing in the same words.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "formats_internal.h"

// Formats the caller's text first and then appends the ending, so RAW version 3 gives "RAW version
// 3 is not read". Text beyond REASON_TEXT_SIZE - 1 characters is cut.
static void refuse_with_ending(REASON *reason, const char *ending, const char *format, va_list args)
{
   char layout[REASON_TEXT_SIZE];
   vsnprintf(layout, sizeof layout, format, args);
   // The finished text goes in as an argument, not as the format, so a percent sign in it is not
   // expanded again.
   refuse(reason, "%s %s", layout, ending);
}

void refuse_layout(REASON *reason, const char *format, ...)
{
   va_list args;
   va_start(args, format);
   refuse_with_ending(reason, "is not read", format, args);
   va_end(args);
}

void refuse_allegro_layout(REASON *reason, const char *format, ...)
{
   va_list args;
   va_start(args, format);
   refuse_with_ending(reason, "is not read by Allegro", format, args);
   va_end(args);
}

void refuse_not_format(REASON *reason, const char *format_name)
{
   refuse(reason, "not a %s image", format_name);
}

void refuse_claimed_size(REASON *reason, long long w, long long h)
{
   // Only picks the wording; the caller has already refused the size. A RAW width word of 0xFFFF
   // reads as -1 and lands here.
   if (w <= 0 || h <= 0)
      refuse(reason, "claims %lld x %lld pixels, a size no image has", w, h);
   else
      refuse(reason, "claims %lld x %lld pixels, more than the %d x %d limit", w, h,
             MOST_IMAGE_SIDE, MOST_IMAGE_SIDE);
}

void refuse_claimed_rows(REASON *reason, long long rows, long long row_bytes)
{
   refuse(reason, "claims %lld rows of %lld bytes, more than the %d x %d limit", rows, row_bytes,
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
   // The extension comes without its dot and must not be null; an empty one would otherwise read
   // "no reader for . files".
   if (extension[0])
      refuse(reason, "no reader for .%s files", extension);
   else
      refuse(reason, "no extension to choose a reader by");
}

void refuse_not_memory_bitmap(REASON *reason)
{
   refuse(reason, "only 8-bit memory bitmaps are written");
}

void refuse_no_pixels(REASON *reason, int w, int h)
{
   refuse(reason, "an image of %d x %d pixels has none to write", w, h);
}

void refuse_ends_in_row(REASON *reason, long long row, long long h)
{
   refuse(reason, "ends in row %lld of %lld", row, h);
}

void refuse_ends_in(REASON *reason, const char *part)
{
   refuse(reason, "ends in its %s", part);
}

void refuse_run_past_row(REASON *reason, long long row)
{
   refuse(reason, "a run goes past the end of row %lld", row);
}

// Rows count from 1: with 320-byte rows, 700 bytes read give 700 / 320 + 1 = row 3. Unlike
// refuse_ends_in_row, this goes with a picture that is still returned.
void note_ends_in_row(REASON *reason, long long row, long long h)
{
   note_damage(reason, "ends in row %lld of %lld", row, h);
}

// The part is a bare noun, such as "header" or "palette", to fit after "its".
void note_ends_in(REASON *reason, const char *part)
{
   note_damage(reason, "ends in its %s", part);
}
