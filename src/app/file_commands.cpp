/* Deleting and copying image files: not written yet; each command only ends the turn. */
#include "app.h"

void delete_image(CYCLE_STATE *) {}
void copy_image(CYCLE_STATE *) {}
