/* A picture shown as a new image of the cycle. */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "open.h"

/* read_picture:
 *  The file read by its content into the cycle's image; -1 with the reason
 *  when it cannot be read. Any size the readers take is shown (they refuse
 *  what is past their limit from the header, before decoding). A damaged
 *  picture is shown as far as it goes, with its reason noted.
 */
static int read_picture(CYCLE_STATE *state, const char *path, REASON *reason)
{
   struct stat st;
   if (stat(path, &st) != 0) {
      refuse_errno(reason, errno);
      return -1;
   }
   if (S_ISDIR(st.st_mode)) {
      refuse_errno(reason, EISDIR);
      return -1;
   }
   const IMAGE_FORMAT *format = find_format_by_content(path);
   state->image = load_image_as(format, path, state->image_pal, reason);
   if (!state->image)
      return -1;
   if (state->image->w < 1 || state->image->h < 1) {
      refuse(reason, "%d x %d has no pixels", state->image->w, state->image->h);
      release_image(state);
      return -1;
   }
   return 0;
}

static void show_new_image(CYCLE_STATE *state)
{
   OPEN_STATE *open = static_cast<OPEN_STATE *>(state->program_state);
   make_grey_palette(state->image_pal, state->grey_pal);
   show_zoomed_picture(&open->view, state->image, state->image_pal);
   state->grey_mode = 0;
}

/* show_picture:
 *  The help state carries over. The image it replaces is released either
 *  way.
 */
int show_picture(CYCLE_STATE *state, const char *path, REASON *reason)
{
   show_mouse(nullptr);
   release_image(state);
   if (read_picture(state, path, reason) != 0)
      return -1;
   show_new_image(state);
   return 0;
}

/* show_decoded_picture:
 *  The bitmap is made here, on the thread that owns Allegro; where memory
 *  runs out, nothing has changed.
 */
int show_decoded_picture(CYCLE_STATE *state, const DECODED_PICTURE *picture)
{
   BITMAP *image = create_bitmap_ex(8, picture->w, picture->h);
   if (!image)
      return -1;
   for (int y = 0; y < picture->h; y++)
      memcpy(image->line[y], picture->pixels + static_cast<size_t>(y) * picture->w,
             static_cast<size_t>(picture->w));
   show_mouse(nullptr);
   release_image(state);
   state->image = image;
   memcpy(state->image_pal, picture->pal, sizeof state->image_pal);
   show_new_image(state);
   return 0;
}
