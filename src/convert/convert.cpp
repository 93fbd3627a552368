/* Reading, converting and writing for pixscope-convert.
 *
 * The converter runs Allegro with no system driver, so it needs no display,
 * and keeps the viewer's colour depth of 8 and its default colour conversion:
 * every file is read into the same bitmap and palette as the viewer shows.
 * Inputs go by their content (the format table's signatures), outputs by
 * their extension. Every output is written through write_file_safely, with
 * the writers that recover from errors, so a failed file leaves nothing
 * behind and the next one is still converted.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "convert.h"

static const int COLOUR_DEPTH = 8;

/* The progress line of a batch, shown only on a terminal. */
struct PROGRESS {
   int shown; /* 1 while a progress line stands on the terminal */
   int enabled;
};

/* One output to write, as write_file_safely's writer sees it. */
struct OUTPUT_JOB {
   const IMAGE_FORMAT *format; /* the format; NULL for a thumbnail */
   BITMAP *bmp;                /* with format */
   const RGB *pal;             /* with format */
   WRITE_OPTIONS options;      /* with format */
   const RGB_IMAGE *thumbnail; /* without format */
};

/* start_headless:
 *  Allegro without a system driver: no display, keyboard or mouse.
 */
int start_headless(void)
{
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "%s: cannot start Allegro: %s\n", PROGRAM, allegro_error);
      return STATUS_FAILED;
   }
   set_color_depth(COLOUR_DEPTH);
   return STATUS_OK;
}

/* clear_progress:
 *  Removes the progress line, so that a message or the shell's prompt starts
 *  on a clean line.
 */
static void clear_progress(PROGRESS *progress)
{
   if (progress->shown) {
      fputs("\r\033[K", stderr);
      progress->shown = 0;
   }
}

/* show_progress:
 *  "[count/total] name", written over the line before.
 */
static void show_progress(PROGRESS *progress, int count, int total, const std::string &name)
{
   if (!progress->enabled)
      return;
   fprintf(stderr, "\r[%d/%d] %s\033[K", count, total, name.c_str());
   fflush(stderr);
   progress->shown = 1;
}

/* report:
 *  One line on standard error: the file and what went wrong with it.
 */
static void report(PROGRESS *progress, const std::string &file, const std::string &reason)
{
   clear_progress(progress);
   fprintf(stderr, "%s: %s: %s\n", PROGRAM, file.c_str(), reason.c_str());
}

/* unreadable_reason:
 *  Why a file cannot be opened for reading, or an empty string if it can.
 */
static std::string unreadable_reason(const char *path)
{
   struct stat st;
   if (stat(path, &st) != 0)
      return strerror(errno);
   if (S_ISDIR(st.st_mode))
      return strerror(EISDIR);
   FILE *f = fopen(path, "rb");
   if (!f)
      return strerror(errno);
   fclose(f);
   return "";
}

/* upper_case:
 *  An extension as the format's name ("jpg" -> "JPG").
 */
static std::string upper_case(const char *extension)
{
   std::string name(extension);
   for (char &c : name)
      c = static_cast<char>(utoupper(c));
   return name;
}

/* read_input:
 *  Reads an image with the reader that its content names (its extension where
 *  no signature decides), into a palette that starts black as the viewer's
 *  does. NULL with the reason when it cannot be read; a damaged file gives
 *  its picture with the damage in the reason.
 */
static BITMAP *read_input(const char *path, RGB *pal, REASON *reason)
{
   clear_reason(reason);
   const std::string unreadable = unreadable_reason(path);
   if (!unreadable.empty()) {
      refuse(reason, "%s", unreadable.c_str());
      return nullptr;
   }
   const IMAGE_FORMAT *format = find_format_by_content(path);
   if (!format || !format->read) {
      refuse(reason, "not a RAW, JPEG, PCX or BMP image");
      return nullptr;
   }
   memset(pal, 0, sizeof(RGB) * PAL_SIZE);
   BITMAP *bmp = load_image_as(format, path, pal, reason);
   if (!bmp)
      refuse(reason, "cannot be read as a %s image", upper_case(format->extension).c_str());
   return bmp;
}

/* read_or_report:
 *  read_input, with its refusal or damage reported; a damaged picture is
 *  still converted.
 */
static BITMAP *read_or_report(const std::string &input, RGB *pal, PROGRESS *progress)
{
   REASON reason;
   BITMAP *bmp = read_input(input.c_str(), pal, &reason);
   if (reason.level != REASON_NONE)
      report(progress, input, reason.text);
   return bmp;
}

/* run_output_job:
 *  write_file_safely's writer: the image in its format, or the thumbnail.
 *  A file-size limit is told by errno, as libpng's "Write Error" would hide
 *  it.
 */
static int run_output_job(const char *path, void *context, REASON *reason)
{
   OUTPUT_JOB *job = static_cast<OUTPUT_JOB *>(context);
   REASON why;
   clear_reason(&why);
   errno = 0;
   const int result = job->format
                         ? job->format->write(path, job->bmp, job->pal, &job->options, &why)
                         : save_rgb_png(path, job->thumbnail, &why);
   if (result != 0 && errno == EFBIG)
      refuse_errno(reason, EFBIG);
   else if (result != 0)
      refuse(reason, "%s", why.level == REASON_REFUSED ? why.text : strerror(errno ? errno : EIO));
   return result;
}

/* write_output:
 *  Writes the job's file in place of any old one, safely. 0, or 1 with the
 *  reason.
 */
static int write_output(const std::string &path, OUTPUT_JOB *job, std::string *reason)
{
   struct stat st;
   if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      *reason = strerror(EISDIR);
      return 1;
   }
   REASON why;
   clear_reason(&why);
   if (write_file_safely(path.c_str(), run_output_job, job, &why) == 0)
      return 0;
   *reason = why.text;
   return 1;
}

/* output_palette:
 *  The palette that is written: the image's own, or with --grey the grey one
 *  that the viewer's G key shows.
 */
static const RGB *output_palette(const CONVERT_REQUEST *request, const RGB *image_pal,
                                 RGB *grey_pal)
{
   if (!request->grey)
      return image_pal;
   make_grey_palette(image_pal, grey_pal);
   return grey_pal;
}

/* convert_file:
 *  Reads one input and writes it in the format given. 0 on success; else the
 *  one line that says why has been reported.
 */
static int convert_file(const CONVERT_REQUEST *request, const std::string &input,
                        const std::string &output, const IMAGE_FORMAT *format, PROGRESS *progress)
{
   PALETTE image_pal, grey_pal;
   BITMAP *bmp = read_or_report(input, image_pal, progress);
   if (!bmp)
      return 1;
   std::string reason;
   OUTPUT_JOB job = {};
   job.format = format;
   job.bmp = bmp;
   job.pal = output_palette(request, image_pal, grey_pal);
   job.options.jpeg_quality = request->quality;
   job.options.recover = 1;
   const int failed = write_output(output, &job, &reason);
   destroy_bitmap(bmp);
   if (failed)
      report(progress, output, reason);
   return failed;
}

/* output_format:
 *  The writable format that a file name's extension names, or NULL with the
 *  reason.
 */
static const IMAGE_FORMAT *output_format(const std::string &path, std::string *reason)
{
   const char *extension = get_extension(path.c_str());
   const IMAGE_FORMAT *format = find_format(extension);
   if (format && format->write)
      return format;
   *reason = extension[0] ? std::string("unknown output format \"") + extension + "\""
                          : std::string("no extension to choose the output format by");
   *reason += " (give .png, .jpg, .bmp, .pcx or .raw)";
   return nullptr;
}

/* convert_single:
 *  INPUT OUTPUT: one file, in the format of OUTPUT's extension.
 */
int convert_single(const CONVERT_REQUEST *request)
{
   PROGRESS progress = {0, 0};
   const std::string &input = request->operands[0];
   const std::string &output = request->operands[1];
   std::string reason;
   const IMAGE_FORMAT *format = output_format(output, &reason);
   if (!format) {
      report(&progress, output, reason);
      return STATUS_FAILED;
   }
   return convert_file(request, input, output, format, &progress) ? STATUS_FAILED : STATUS_OK;
}

/* batch_output:
 *  DIR/NAME.FORMAT for an input: NAME is its file name up to the last dot (a
 *  name that only begins with a dot is kept whole). Empty when the input
 *  names no file.
 */
static std::string batch_output(const CONVERT_REQUEST *request, const std::string &input)
{
   std::string name = get_filename(input.c_str());
   const size_t dot = name.rfind('.');
   if (dot != std::string::npos && dot > 0)
      name.erase(dot);
   if (name.empty())
      return "";
   return request->batch_dir + "/" + name + "." + request->batch_format->extension;
}

/* The outputs written so far in a batch, each with the input it came from. */
typedef std::map<std::string, std::string> WRITTEN_OUTPUTS;

/* convert_batch_input:
 *  One input of a batch; 0 when its output was written, and then recorded.
 */
static int convert_batch_input(const CONVERT_REQUEST *request, const std::string &input,
                               WRITTEN_OUTPUTS *written, PROGRESS *progress)
{
   const std::string output = batch_output(request, input);
   if (output.empty()) {
      report(progress, input, "names no file");
      return 1;
   }
   const WRITTEN_OUTPUTS::const_iterator earlier = written->find(output);
   if (earlier != written->end()) {
      report(progress, input,
             "skipped: " + output + " was written from " + earlier->second + " in this run");
      return 1;
   }
   if (convert_file(request, input, output, request->batch_format, progress))
      return 1;
   written->emplace(output, input);
   return 0;
}

/* convert_batch:
 *  --to FORMAT --dir DIR INPUT...: every input, in order, past the ones that
 *  fail. Status 1 if any failed.
 */
int convert_batch(const CONVERT_REQUEST *request)
{
   PROGRESS progress = {0, isatty(STDERR_FILENO)};
   struct stat st;
   const int error = stat(request->batch_dir.c_str(), &st) != 0 ? errno
                     : S_ISDIR(st.st_mode)                      ? 0
                                                                : ENOTDIR;
   if (error) {
      report(&progress, request->batch_dir, strerror(error));
      return STATUS_FAILED;
   }
   WRITTEN_OUTPUTS written;
   const int total = static_cast<int>(request->operands.size());
   int failures = 0;
   for (int i = 0; i < total; i++) {
      const std::string &input = request->operands[static_cast<size_t>(i)];
      show_progress(&progress, i + 1, total, input);
      failures += convert_batch_input(request, input, &written, &progress);
   }
   clear_progress(&progress);
   return failures ? STATUS_FAILED : STATUS_OK;
}

/* convert_thumbnail:
 *  --thumbnail SIZE INPUT OUTPUT: an RGB PNG, whatever OUTPUT's extension
 *  (file managers name their thumbnails as they like).
 */
int convert_thumbnail(const CONVERT_REQUEST *request)
{
   PROGRESS progress = {0, 0};
   const std::string &input = request->operands[0];
   const std::string &output = request->operands[1];
   PALETTE image_pal, grey_pal;
   BITMAP *bmp = read_or_report(input, image_pal, &progress);
   if (!bmp)
      return STATUS_FAILED;
   std::string reason;
   RGB_IMAGE thumbnail;
   REASON thumbnail_reason;
   clear_reason(&thumbnail_reason);
   int failed = make_thumbnail(bmp, output_palette(request, image_pal, grey_pal),
                               request->thumbnail_size, &thumbnail, &thumbnail_reason);
   destroy_bitmap(bmp);
   if (failed) {
      report(&progress, input, thumbnail_reason.text);
      return STATUS_FAILED;
   }
   OUTPUT_JOB job = {};
   job.thumbnail = &thumbnail;
   failed = write_output(output, &job, &reason);
   destroy_rgb_image(&thumbnail);
   if (failed)
      report(&progress, output, reason);
   return failed ? STATUS_FAILED : STATUS_OK;
}
