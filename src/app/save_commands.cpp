/* Saving the shown image as JPEG, BMP or PCX, with the palette on screen. */
#include "app.h"
#include "formats.h"

static const int JPEG_SAVE_QUALITY = 95;

typedef int (*IMAGE_WRITER)(const char *filename, BITMAP *bmp, const RGB *pal);

struct SAVE_COMMAND {
   const char *message;
   const char *extension; /* added to a name typed without one */
   IMAGE_WRITER write;
};

static int write_jpeg(const char *filename, BITMAP *bmp, const RGB *pal)
{
   JPEG_SAVE_OPTIONS options;
   options.quality = JPEG_SAVE_QUALITY;
   options.greyscale = 0;
   return save_jpeg_ex(filename, bmp, pal, &options);
}

static int write_bmp(const char *filename, BITMAP *bmp, const RGB *pal)
{
   return save_image_checked(filename, save_bmp_pf, bmp, pal);
}

static int write_pcx(const char *filename, BITMAP *bmp, const RGB *pal)
{
   return save_image_checked(filename, save_pcx_pf, bmp, pal);
}

static const SAVE_COMMAND save_jpeg_command = {"Save as a JPEG", "jpg", write_jpeg};
static const SAVE_COMMAND save_bmp_command = {"Save as a Windows BMP", "bmp", write_bmp};
static const SAVE_COMMAND save_pcx_command = {"Save as a PCX", "pcx", write_pcx};

struct SAVE_JOB {
   const SAVE_COMMAND *command;
   BITMAP *image;
   const RGB *pal;
};

static int write_save_job(const char *path, void *context)
{
   const SAVE_JOB *job = static_cast<const SAVE_JOB *>(context);
   return job->command->write(path, job->image, job->pal);
}

/* run_save_command:
 *  The desktop screen, the selector on the image's own name, and the image
 *  written with the palette on screen under the chosen name. Nothing is
 *  reported either way; the caller's turn ends.
 */
static void run_save_command(CYCLE_STATE *state, const SAVE_COMMAND *command)
{
   show_desktop_screen(DESKTOP_WHITE);
   if (!select_file(command->message, state->image_path, command->extension) ||
       !names_a_file(state->image_path))
      return;
   show_mouse(nullptr);
   SAVE_JOB job = {command, state->image, state->grey_mode ? state->grey_pal : state->image_pal};
   write_file_safely(state->image_path, write_save_job, &job);
}

void save_as_jpeg(CYCLE_STATE *state)
{
   run_save_command(state, &save_jpeg_command);
}

void save_as_bmp(CYCLE_STATE *state)
{
   run_save_command(state, &save_bmp_command);
}

void save_as_pcx(CYCLE_STATE *state)
{
   run_save_command(state, &save_pcx_command);
}
