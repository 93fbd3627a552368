/* Saving the shown image as JPEG, BMP or PCX, with the palette on screen. */
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "app.h"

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
static int write_save_job(const char *path, void *context, REASON *reason)
{
   const SAVE_JOB *job = static_cast<const SAVE_JOB *>(context);
   WRITE_OPTIONS options = {};
   options.jpeg_quality = JPEG_SAVE_QUALITY;
   options.recover = 0; /* libjpeg's own handler: a fatal error ends the viewer */
   return job->format->write(path, job->image, job->pal, &options, reason);
}

static int same_file(const char *a, const char *b)
{
   struct stat sa, sb;
   return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
          sa.st_ino == sb.st_ino;
}

/* start_save_selector_at:
 *  Puts the name the selector starts on into the path buffer, which holds the
 *  source's name: the source's with the command's extension in place of its
 *  own (or added, where it has none), in the source's folder. Enter at once
 *  must never write over the source, which a re-save at 256 colours or as a
 *  JPEG would lose: where that name is the source itself (J on a .jpg, or its
 *  name in another case on a case-blind disk), the selector starts on the
 *  folder with no name, for the user to type one.
 */
static void start_save_selector_at(char *path, const char *extension)
{
   char source[PATH_BUFFER_SIZE];
   snprintf(source, sizeof source, "%s", path);
   char *name = get_filename(path);
   char *dot = strrchr(name, '.');
   const size_t stem = dot ? static_cast<size_t>(dot - path) : strlen(path);
   const int n = snprintf(path + stem, PATH_BUFFER_SIZE - stem, ".%s", extension);
   if (n < 0 || static_cast<size_t>(n) >= PATH_BUFFER_SIZE - stem || same_file(path, source))
      *name = '\0';
}

/* run_save_command:
 *  The command screen, the selector, and the image written with the palette
 *  on screen under the chosen name, in the format of the command (whatever
 *  extension the name was given). The caller's turn ends either way.
 */
static COMMAND_FAILURE run_save_command(const COMMAND_TARGET *target, const SAVE_COMMAND *command)
{
   const IMAGE_FORMAT *format = find_format(command->extension);
   const KEYS_UP_SINCE since = show_command_screen(SCREEN_WHITE, target->keys);
   char *path = target->image_path;
   start_save_selector_at(path, command->extension);
   if (!select_file(&since, command->message, path, command->extension) || !names_a_file(path))
      return COMMAND_FAILURE{};
   show_mouse(nullptr);
   SAVE_JOB job = {format, target->image, target->pal};
   REASON reason;
   clear_reason(&reason);
   if (write_file_safely(path, write_save_job, &job, &reason) != 0)
      return command_failed("could not save %s: %s", path, reason.text);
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
