/* Reading, converting and writing for pixscope-convert.
 *
 * The converter runs Allegro with no system driver, so it needs no display,
 * and keeps the viewer's colour depth of 8 and its default colour conversion.
 * With --as-shown every file is read into the same bitmap and palette as the
 * viewer shows (and written as the viewer's saves write them); otherwise a
 * file is read in its own values, a palette's 8-bit entries as the file holds
 * them and true colour staying true colour, and written so (a true-colour
 * file to RAW, which holds a palette, as the viewer shows it). Inputs go by
 * their content (the format table's signatures), outputs by their extension.
 * Every output file is written through write_file_safely, with the writers
 * that recover from errors, so a failed file leaves nothing behind and the
 * next one is still converted; a thumbnail, whose name belongs to the file
 * manager that asks for it, is made in memory and written into that file in
 * place. Standard input is held whole in memory, so
 * that the reader chosen by its first bytes reads them too; standard output
 * is made in memory and sent only once it is complete.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert.h"
#include "files.h"

static const int COLOUR_DEPTH = 8;

/* A batch reads, decodes and compresses one file after another, each with
   the same few buffers of some hundred kilobytes (the file, the bitmap,
   zlib's tables). By default the C library maps each of those afresh and
   unmaps it after, and every page faults in again for the next file: 50
   page faults a 320 x 200 file, a fifth of the batch's time. Buffers up to
   MMAP_LIMIT come from the heap instead, which keeps up to TRIM_LIMIT that
   is freed for the next file. */
static const int MMAP_LIMIT = 4 << 20;
static const int TRIM_LIMIT = 8 << 20;

/* The progress line of a batch, shown only on a terminal. */
struct PROGRESS {
   int shown; /* 1 while a progress line stands on the terminal */
   int enabled;
};

/* How one file went, and what a run counts of them. */
enum FILE_OUTCOME {
   FILE_WRITTEN,
   FILE_DAMAGED, /* written, from an input cut short or holding bad data */
   FILE_FAILED,
   FILE_KEPT, /* --no-clobber: the output existed and was left alone */
};

struct RUN_COUNTS {
   int failed;
   int damaged;
};

/* An input as the readers open it: the file itself, or standard input held
 * in a memory file. */
struct INPUT {
   std::string name; /* as given, for messages */
   char path[PATH_BUFFER_SIZE];
   int memory_fd; /* -1 for a file of its own */
};

/* One output to write, as write_file_safely's writer sees it. */
struct OUTPUT_JOB {
   const IMAGE_FORMAT *format;  /* the format; NULL for a thumbnail */
   const FILE_PICTURE *picture; /* with format: the file's own values, or NULL for */
   BITMAP *bmp;                 /* the picture as the viewer shows it */
   const RGB *pal;              /* with bmp */
   WRITE_OPTIONS options;       /* with format */
   const RGB_IMAGE *thumbnail;  /* without format */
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

/* open_input:
 *  Makes the input's path: its own name, or for "-" a memory file holding
 *  all of standard input. 1 with the reason when standard input cannot be
 *  held.
 */
static int open_input(const std::string &name, INPUT *input, REASON *reason)
{
   input->name = name;
   input->memory_fd = -1;
   if (name != STANDARD_STREAM) {
      snprintf(input->path, sizeof input->path, "%s", name.c_str());
      return 0;
   }
   input->memory_fd = read_into_memory_file(STDIN_FILENO, largest_image_file(), reason);
   if (input->memory_fd < 0)
      return 1;
   memory_file_path(input->memory_fd, input->path, sizeof input->path);
   return 0;
}

static void close_input(INPUT *input)
{
   if (input->memory_fd >= 0)
      close(input->memory_fd);
   input->memory_fd = -1;
}

/* input_format:
 *  The format whose reader takes the input: the one its content names (its
 *  extension where no signature decides). NULL with the reason.
 */
static const IMAGE_FORMAT *input_format(const INPUT *input, REASON *reason)
{
   if (input->memory_fd < 0) {
      const std::string unreadable = unreadable_reason(input->path);
      if (!unreadable.empty()) {
         refuse(reason, "%s", unreadable.c_str());
         return nullptr;
      }
   }
   const IMAGE_FORMAT *format = find_format_by_content(input->path);
   if (!format || !format->read) {
      refuse(reason, "not a RAW, JPEG, PCX or BMP image");
      return nullptr;
   }
   return format;
}

/* refuse_unread:
 *  The last word on a file its reader did not take, where the reader gave
 *  none.
 */
static void refuse_unread(const IMAGE_FORMAT *format, REASON *reason)
{
   std::string name(format->extension);
   for (char &c : name)
      c = static_cast<char>(utoupper(c));
   refuse(reason, "cannot be read as a %s image", name.c_str());
}

/* read_input:
 *  Reads an image as the viewer shows it, into a palette that starts black
 *  as the viewer's does. NULL with the reason when it cannot be read.
 */
static BITMAP *read_input(const INPUT *input, RGB *pal, REASON *reason)
{
   const IMAGE_FORMAT *format = input_format(input, reason);
   if (!format)
      return nullptr;
   memset(pal, 0, sizeof(RGB) * PAL_SIZE);
   BITMAP *bmp = load_image_as(format, input->path, pal, reason);
   if (!bmp)
      refuse_unread(format, reason);
   return bmp;
}

/* run_output_job:
 *  write_file_safely's writer: the image in its format, or the thumbnail.
 */
static int run_output_job(const char *path, void *context, REASON *reason)
{
   OUTPUT_JOB *job = static_cast<OUTPUT_JOB *>(context);
   REASON why;
   clear_reason(&why);
   errno = 0;
   int result = 0;
   if (job->picture)
      result = job->format->write_picture(path, job->picture, &job->options, &why);
   else if (job->format)
      result = job->format->write(path, job->bmp, job->pal, &job->options, &why);
   else
      result = save_thumbnail_png(path, job->thumbnail, &why);
   if (result != 0 && errno == EFBIG)
      refuse_errno(reason, EFBIG);
   else if (result != 0)
      refuse(reason, "%s", why.level == REASON_REFUSED ? why.text : strerror(errno ? errno : EIO));
   return result;
}

/* write_through_memory:
 *  The job's file made in memory, then sent whole to standard output ("-")
 *  or written into the output in place; a failed write sends nothing.
 */
static int write_through_memory(const std::string &output, OUTPUT_JOB *job, REASON *why)
{
   const int fd = make_memory_file(why);
   if (fd < 0)
      return 1;
   char path[MEMORY_FILE_PATH_SIZE];
   memory_file_path(fd, path, sizeof path);
   int failed = run_output_job(path, job, why);
   if (!failed)
      failed = output == STANDARD_STREAM ? send_memory_file(fd, STDOUT_FILENO, why)
                                         : copy_memory_file_into(output.c_str(), fd, why);
   close(fd);
   return failed;
}

/* write_output:
 *  Writes the job's file in place of any old one, safely, or to standard
 *  output for "-". 0, or 1 with the reason.
 */
static int write_output(const std::string &path, OUTPUT_JOB *job, std::string *reason)
{
   REASON why;
   clear_reason(&why);
   if (path == STANDARD_STREAM) {
      if (write_through_memory(path, job, &why) == 0)
         return 0;
      *reason = why.text;
      return 1;
   }
   struct stat st;
   if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      *reason = strerror(EISDIR);
      return 1;
   }
   if (write_file_safely(path.c_str(), run_output_job, job, &why) == 0)
      return 0;
   *reason = why.text;
   return 1;
}

/* output_is_kept:
 *  With --no-clobber, whether the output's name exists (a symbolic link
 *  that leads nowhere counts), which is then said and left alone.
 */
static int output_is_kept(const CONVERT_REQUEST *request, const std::string &output,
                          PROGRESS *progress)
{
   struct stat st;
   if (!request->no_clobber || output == STANDARD_STREAM || lstat(output.c_str(), &st) != 0)
      return 0;
   clear_progress(progress);
   fprintf(stderr, "%s: %s exists; left as it is\n", PROGRAM, output.c_str());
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

/* read_reported:
 *  Opens and reads one input, reporting a refusal or damage (unless it has
 *  been told); NULL when it failed. *damaged says whether the picture comes
 *  from a damaged file.
 */
static BITMAP *read_reported(const std::string &name, RGB *pal, int *damaged, int damage_told,
                             PROGRESS *progress)
{
   REASON reason;
   clear_reason(&reason);
   INPUT input;
   BITMAP *bmp = nullptr;
   if (open_input(name, &input, &reason) == 0)
      bmp = read_input(&input, pal, &reason);
   close_input(&input);
   *damaged = bmp && reason.level == REASON_DAMAGED;
   if (!bmp || (*damaged && !damage_told))
      report(progress, name, reason.text);
   return bmp;
}

/* read_picture_reported:
 *  The same for the input's picture in its own values; 1 when it failed.
 */
static int read_picture_reported(const std::string &name, FILE_PICTURE *picture, int *damaged,
                                 PROGRESS *progress)
{
   REASON reason;
   clear_reason(&reason);
   INPUT input;
   *picture = FILE_PICTURE{};
   int failed = open_input(name, &input, &reason);
   const IMAGE_FORMAT *format = failed ? nullptr : input_format(&input, &reason);
   failed = !format || read_file_picture(format, input.path, picture, &reason) != 0;
   if (failed && format)
      refuse_unread(format, &reason);
   close_input(&input);
   *damaged = !failed && reason.level == REASON_DAMAGED;
   if (failed || *damaged)
      report(progress, name, reason.text);
   return failed;
}

/* write_reported:
 *  The job's output written, a failure reported; the outcome for an input
 *  that was damaged or not.
 */
static FILE_OUTCOME write_reported(const std::string &output, OUTPUT_JOB *job, int damaged,
                                   PROGRESS *progress)
{
   std::string reason;
   if (write_output(output, job, &reason) != 0) {
      report(progress, output, reason);
      return FILE_FAILED;
   }
   return damaged ? FILE_DAMAGED : FILE_WRITTEN;
}

/* convert_as_shown:
 *  The input as the viewer shows it, written as its saves write it. A damage
 *  already told (by a first read of the file) counts as this read's.
 */
static FILE_OUTCOME convert_as_shown(const CONVERT_REQUEST *request, const std::string &input,
                                     const std::string &output, const OUTPUT_JOB *written,
                                     int damage_told, PROGRESS *progress)
{
   PALETTE image_pal, grey_pal;
   int damaged = 0;
   BITMAP *bmp = read_reported(input, image_pal, &damaged, damage_told, progress);
   if (!bmp)
      return FILE_FAILED;
   OUTPUT_JOB job = *written;
   job.bmp = bmp;
   job.pal = output_palette(request, image_pal, grey_pal);
   const FILE_OUTCOME outcome = write_reported(output, &job, damaged || damage_told, progress);
   destroy_bitmap(bmp);
   return outcome;
}

/* convert_file:
 *  Reads one input and writes it in the format given; every failure and
 *  damage has been reported in one line.
 */
static FILE_OUTCOME convert_file(const CONVERT_REQUEST *request, const std::string &input,
                                 const std::string &output, const IMAGE_FORMAT *format,
                                 PROGRESS *progress)
{
   if (output_is_kept(request, output, progress))
      return FILE_KEPT;
   OUTPUT_JOB job = {};
   job.format = format;
   job.options.jpeg_quality = request->quality;
   job.options.recover = 1;
   if (request->as_shown)
      return convert_as_shown(request, input, output, &job, 0, progress);
   FILE_PICTURE picture;
   int damaged = 0;
   if (read_picture_reported(input, &picture, &damaged, progress) != 0)
      return FILE_FAILED;
   /* RAW holds a palette: true colour becomes the viewer's 256 colours. */
   if (!format->writes_true_colour && bitmap_color_depth(picture.bmp) != COLOUR_DEPTH) {
      release_file_picture(&picture);
      return convert_as_shown(request, input, output, &job, damaged, progress);
   }
   if (request->grey)
      turn_picture_grey(&picture);
   job.picture = &picture;
   const FILE_OUTCOME outcome = write_reported(output, &job, damaged, progress);
   release_file_picture(&picture);
   return outcome;
}

/* count_outcome:
 *  Adds one file's outcome to the run's counts.
 */
static void count_outcome(FILE_OUTCOME outcome, RUN_COUNTS *counts)
{
   counts->failed += outcome == FILE_FAILED;
   counts->damaged += outcome == FILE_DAMAGED;
}

/* run_status:
 *  A failure outweighs damage.
 */
static int run_status(const RUN_COUNTS *counts)
{
   if (counts->failed)
      return STATUS_FAILED;
   return counts->damaged ? STATUS_DAMAGED : STATUS_OK;
}

/* output_format:
 *  The writable format that a file name's extension names, or NULL with the
 *  reason.
 */
static const IMAGE_FORMAT *output_format(const std::string &path, std::string *reason)
{
   const char *extension = get_extension(path.c_str());
   const IMAGE_FORMAT *format = find_companion_format(extension);
   if (format && format->write)
      return format;
   *reason = extension[0] ? std::string("unknown output format \"") + extension + "\""
                          : std::string("no extension to choose the output format by");
   *reason += " (give .png, .jpg, .jpeg, .bmp, .pcx or .raw)";
   return nullptr;
}

/* convert_single:
 *  INPUT OUTPUT: one file, in the format of OUTPUT's extension, or of --to
 *  for standard output.
 */
int convert_single(const CONVERT_REQUEST *request)
{
   PROGRESS progress = {0, 0};
   const std::string &input = request->operands[0];
   const std::string &output = request->operands[1];
   const IMAGE_FORMAT *format = request->to_format;
   if (!format) {
      std::string reason;
      format = output_format(output, &reason);
      if (!format) {
         report(&progress, output, reason);
         return STATUS_FAILED;
      }
   }
   RUN_COUNTS counts = {0, 0};
   count_outcome(convert_file(request, input, output, format, &progress), &counts);
   return run_status(&counts);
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
   return request->batch_dir + "/" + name + "." + request->to_format->extension;
}

/* A batch: its request, each input's output and which input claims it,
 * decided before any file is written (the first input of a name takes it,
 * even if it then fails, so that the outcome does not hang on which file is
 * done first), and what the run has seen so far. */
struct BATCH {
   const CONVERT_REQUEST *request;
   std::vector<std::string> outputs; /* "" for an input that names no file */
   std::vector<size_t> claimant;     /* the input that writes outputs[i] */
   PROGRESS progress;
   RUN_COUNTS counts;
};

/* claim_outputs:
 *  Each input's output, and the first input of each output's name.
 */
static void claim_outputs(BATCH *batch)
{
   const std::vector<std::string> &inputs = batch->request->operands;
   std::map<std::string, size_t> claims;
   for (size_t i = 0; i < inputs.size(); i++) {
      batch->outputs.push_back(batch_output(batch->request, inputs[i]));
      batch->claimant.push_back(
         batch->outputs[i].empty() ? i : claims.emplace(batch->outputs[i], i).first->second);
   }
}

/* convert_batch_input:
 *  One input of a batch, as a job: its messages on standard error, where the
 *  job's runner collects them.
 */
static int convert_batch_input(int index, void *context)
{
   const BATCH *batch = static_cast<const BATCH *>(context);
   const size_t i = static_cast<size_t>(index);
   const std::string &input = batch->request->operands[i];
   const std::string &output = batch->outputs[i];
   PROGRESS quiet = {0, 0};
   if (output.empty()) {
      report(&quiet, input, "names no file");
      return FILE_FAILED;
   }
   if (batch->claimant[i] != i) {
      report(&quiet, input,
             "skipped: " + output + " is written from " +
                batch->request->operands[batch->claimant[i]] + " in this run");
      return FILE_FAILED;
   }
   return convert_file(batch->request, input, output, batch->request->to_format, &quiet);
}

/* batch_input_done:
 *  One input's messages and outcome, in the inputs' order, and the progress
 *  line after it.
 */
static void batch_input_done(int index, int result, const std::string &messages, int lost,
                             void *context)
{
   BATCH *batch = static_cast<BATCH *>(context);
   const std::vector<std::string> &inputs = batch->request->operands;
   const std::string &input = inputs[static_cast<size_t>(index)];
   if (!messages.empty()) {
      clear_progress(&batch->progress);
      fputs(messages.c_str(), stderr);
   }
   if (lost)
      report(&batch->progress, input, "its worker process ended before it was converted");
   count_outcome(static_cast<FILE_OUTCOME>(result), &batch->counts);
   show_progress(&batch->progress, index + 1, static_cast<int>(inputs.size()), input);
}

/* convert_batch:
 *  --to FORMAT --dir DIR INPUT...: every input, past the ones that fail,
 *  --jobs of them at a time, reported in order.
 */
int convert_batch(const CONVERT_REQUEST *request)
{
   BATCH batch = {request, {}, {}, {0, isatty(STDERR_FILENO)}, {0, 0}};
   struct stat st;
   const int error = stat(request->batch_dir.c_str(), &st) != 0 ? errno
                     : S_ISDIR(st.st_mode)                      ? 0
                                                                : ENOTDIR;
   if (error) {
      report(&batch.progress, request->batch_dir, strerror(error));
      return STATUS_FAILED;
   }
   claim_outputs(&batch);
   mallopt(M_MMAP_THRESHOLD, MMAP_LIMIT);
   mallopt(M_TRIM_THRESHOLD, TRIM_LIMIT);
   const JOBS jobs = {static_cast<int>(request->operands.size()),
                      request->jobs > 0 ? request->jobs : usable_cores(),
                      convert_batch_input,
                      batch_input_done,
                      &batch,
                      FILE_FAILED};
   run_jobs(&jobs);
   clear_progress(&batch.progress);
   return run_status(&batch.counts);
}

/* thumbnail_of_input:
 *  The input's thumbnail; 0, or 1 with the reason.
 */
static int thumbnail_of_input(const CONVERT_REQUEST *request, const INPUT *input,
                              RGB_IMAGE *thumbnail, REASON *reason)
{
   const IMAGE_FORMAT *format = input_format(input, reason);
   if (!format)
      return 1;
   if (make_file_thumbnail(request, format, input->path, thumbnail, reason) == 0)
      return 0;
   refuse_unread(format, reason);
   return 1;
}

/* convert_thumbnail:
 *  --thumbnail SIZE INPUT OUTPUT: a PNG, whatever OUTPUT's extension (file
 *  managers name their thumbnails as they like), written into OUTPUT in
 *  place: the file manager owns that name and reads the thumbnail through
 *  the descriptor it holds open. A damaged input is reported but ends with
 *  status 0, so that the file manager shows what it holds.
 */
int convert_thumbnail(const CONVERT_REQUEST *request)
{
   PROGRESS progress = {0, 0};
   const std::string &input = request->operands[0];
   const std::string &output = request->operands[1];
   if (output_is_kept(request, output, &progress))
      return STATUS_OK;
   REASON reason;
   clear_reason(&reason);
   RGB_IMAGE thumbnail = {0, 0, nullptr};
   INPUT in;
   int failed = open_input(input, &in, &reason);
   if (!failed)
      failed = thumbnail_of_input(request, &in, &thumbnail, &reason);
   close_input(&in);
   if (failed || reason.level == REASON_DAMAGED)
      report(&progress, input, reason.text);
   if (failed)
      return STATUS_FAILED;
   OUTPUT_JOB job = {};
   job.thumbnail = &thumbnail;
   REASON why;
   clear_reason(&why);
   failed = write_through_memory(output, &job, &why);
   destroy_rgb_image(&thumbnail);
   if (failed)
      report(&progress, output, why.text);
   return failed ? STATUS_FAILED : STATUS_OK;
}
