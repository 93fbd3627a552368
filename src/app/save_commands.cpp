/* Saving the shown image: not written yet; each command only ends the turn. */
#include "app.h"

void save_as_jpeg(CYCLE_STATE *) {}
void save_as_bmp(CYCLE_STATE *) {}
void save_as_pcx(CYCLE_STATE *) {}
