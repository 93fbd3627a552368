/* The one way every library and program of PIXSCOPE says why. */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <locale.h>

#include "files.h"

void clear_reason(REASON *reason)
{
   if (!reason)
      return;
   reason->level = REASON_NONE;
   reason->text[0] = '\0';
}

static void set_reason(REASON *reason, int level, const char *format, va_list args)
{
   reason->level = level;
   vsnprintf(reason->text, sizeof reason->text, format, args);
}

void refuse(REASON *reason, const char *format, ...)
{
   if (!reason || reason->level == REASON_REFUSED)
      return;
   va_list args;
   va_start(args, format);
   set_reason(reason, REASON_REFUSED, format, args);
   va_end(args);
}

/* The C library's words in the C locale, whatever the user's. */
void refuse_errno(REASON *reason, int error)
{
   static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
   refuse(reason, "%s", c_locale ? strerror_l(error, c_locale) : strerror(error));
}

void note_damage(REASON *reason, const char *format, ...)
{
   if (!reason || reason->level != REASON_NONE)
      return;
   va_list args;
   va_start(args, format);
   set_reason(reason, REASON_DAMAGED, format, args);
   va_end(args);
}
