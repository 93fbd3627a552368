/* Saving the shown image as JPEG, BMP or PCX, with the palette on screen. */
#include "app.h"

static const int JPEG_SAVE_QUALITY = 95;

struct SAVE_COMMAND {
   const char *message;
   const char *extension; /* the format's, added to a name typed without one */
};

static const SAVE_COMMAND SAVE_JPEG_COMMAND = {"Save as a JPEG", "jpg"};
static const SAVE_COMMAND SAVE_BMP_COMMAND = {"Save as a Windows BMP", "bmp"};
static const SAVE_COMMAND SAVE_PCX_COMMAND = {"Save as a PCX", "pcx"};

struct SAVE_JOB {
   const IMAGE_FORMAT *format;
   BITMAP *image;
   const RGB *pal;
};

/* The writers give their reason in errno, which write_file_safely reads. */
static int write_save_job(const char *path, void *context, REASON *)
{
   const SAVE_JOB *job = static_cast<const SAVE_JOB *>(context);
   WRITE_OPTIONS options;
   options.jpeg_quality = JPEG_SAVE_QUALITY;
   options.recover = 0; /* libjpeg's own handler: a fatal error ends the viewer */
   return job->format->write(path, job->image, job->pal, &options);
}

/* run_save_command:
 *  The desktop screen, the selector on the image's own name, and the image
 *  written with the palette on screen under the chosen name, in the format of
 *  the command (whatever extension the name was given). A save that fails
 *  is reported; the caller's turn ends either way.
 */
static void run_save_command(CYCLE_STATE *state, const SAVE_COMMAND *command)
{
   const IMAGE_FORMAT *format = find_format(command->extension);
   const KEY_SETTLE settle = show_desktop_screen(DESKTOP_WHITE);
   if (!select_file(&settle, command->message, state->image_path, command->extension) ||
       !names_a_file(state->image_path))
      return;
   show_mouse(nullptr);
   SAVE_JOB job = {format, state->image, state->grey_mode ? state->grey_pal : state->image_pal};
   REASON reason;
   clear_reason(&reason);
   if (write_file_safely(state->image_path, write_save_job, &job, &reason) != 0)
      report_failure(state, "could not save %s: %s", state->image_path, reason.text);
}

void save_as_jpeg(CYCLE_STATE *state)
{
   run_save_command(state, &SAVE_JPEG_COMMAND);
}

void save_as_bmp(CYCLE_STATE *state)
{
   run_save_command(state, &SAVE_BMP_COMMAND);
}

void save_as_pcx(CYCLE_STATE *state)
{
   run_save_command(state, &SAVE_PCX_COMMAND);
}
