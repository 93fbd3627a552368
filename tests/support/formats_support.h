/* What the formats library's tests share beyond test_support.h: the ways of
 * calling the library that only tests use. */
#ifndef PIXSCOPE_FORMATS_SUPPORT_H
#define PIXSCOPE_FORMATS_SUPPORT_H

#include <string>

#include "formats_internal.h"

/* The reader the file's first bytes name (its extension where they name
 * none), as the companion programs choose it. */
BITMAP *load_screenshot_by_content(const char *path, RGB *pal, REASON *reason = nullptr);

/* The reason a reader gives for the file ("" when it gives none) and its
 * level; the picture, if any, is destroyed. */
struct READ_RESULT {
   bool read;
   int level;
   std::string text;
};
READ_RESULT read_with_reason(READER_PROC read, const std::string &path);

#endif
