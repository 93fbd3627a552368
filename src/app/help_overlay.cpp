/* The key help drawn over the image: not written yet. */
#include "app.h"

void toggle_help(CYCLE_STATE *state)
{
   state->help_shown = !state->help_shown;
}
