/* RAW screenshot reader: not written yet, every file is unreadable. */
#include "formats.h"

BITMAP *load_raw(const char *, RGB *)
{
   return nullptr;
}
