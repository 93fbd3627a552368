/* The one way the viewer ends on an error: the screen restored, the message
 * printed, status 1. Standard output is where the messages about image files
 * always went; a viewer started from a desktop menu has no terminal, but its
 * standard error reaches the session's log, so they go there as well.
 */
#include <cstdio>
#include <cstdlib>

#include "app.h"

static const int STATUS_FATAL = 1;

/* fatal_exit:
 *  Either text may be NULL, for nothing on that stream. The texts are
 *  printed after allegro_exit, so a caller that passes Allegro's own words
 *  copies them first.
 */
void fatal_exit(const char *stdout_text, const char *stderr_text)
{
   allegro_exit();
   if (stdout_text)
      fputs(stdout_text, stdout);
   if (stderr_text)
      fputs(stderr_text, stderr);
   exit(STATUS_FATAL);
}
