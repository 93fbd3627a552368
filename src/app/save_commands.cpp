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

static int write_save_job(const char *path, void *context)
{
   const SAVE_JOB *job = static_cast<const SAVE_JOB *>(context);
   WRITE_OPTIONS options;
   options.jpeg_quality = JPEG_SAVE_QUALITY;
   options.recover = 0; /* libjpeg's own handler: a fatal error ends the viewer */
   return job->format->write(path, job->image, job->pal, &options);
}

/* run_save_command:
 *  The command screen, the selector on the image's own name, and the image
 *  written with the palette on screen under the chosen name, in the format of
 *  the command (whatever extension the name was given). A save that fails
 *  is reported; the caller's turn ends either way.
 */
static COMMAND_FAILURE run_save_command(const COMMAND_TARGET *target, const SAVE_COMMAND *command)
{
   const IMAGE_FORMAT *format = find_format(command->extension);
   const KEY_SETTLE settle = show_command_screen(SCREEN_WHITE);
   char *path = target->image_path;
   if (!select_file(&settle, command->message, path, command->extension) || !names_a_file(path))
      return COMMAND_FAILURE{};
   show_mouse(nullptr);
   SAVE_JOB job = {format, target->image, target->pal};
   const int error = write_file_safely(path, write_save_job, &job);
   if (error)
      return command_failed("could not save %s: %s", path, file_error_text(error));
   return COMMAND_FAILURE{};
}

COMMAND_FAILURE save_as_jpeg(const COMMAND_TARGET *target)
{
   return run_save_command(target, &SAVE_JPEG_COMMAND);
}

COMMAND_FAILURE save_as_bmp(const COMMAND_TARGET *target)
{
   return run_save_command(target, &SAVE_BMP_COMMAND);
}

COMMAND_FAILURE save_as_pcx(const COMMAND_TARGET *target)
{
   return run_save_command(target, &SAVE_PCX_COMMAND);
}
