/* pixscope-convert: PIXSCOPE's screenshots out to PNG and the other formats,
 * with no display. */
#include <csignal>
#include <cstdio>

#include "convert.h"

/* end_conversion:
 *  An ending signal's handler: the file being written is removed (the one it
 *  would replace stays as it was), then the process ends by the signal.
 */
static void end_conversion(int sig)
{
   abandon_unfinished_file();
   end_workers(sig);
   end_by_signal(sig);
}

/* handle_ending_signals:
 *  After Allegro has started (it may put handlers of its own in place): ours
 *  for each ending signal, SIG_IGN again for those ignored at start.
 */
static void handle_ending_signals(const sigset_t *ignored)
{
   keep_signals_ignored(ignored);
   for (const int sig : ENDING_SIGNALS) {
      if (sigismember(ignored, sig))
         continue;
      struct sigaction handler = {};
      handler.sa_handler = end_conversion;
      sigemptyset(&handler.sa_mask);
      sigaction(sig, &handler, nullptr);
   }
}

/* main:
 *  Reads the command line, then answers --help and --version or converts
 *  one file, a batch or a thumbnail; the status says how it went.
 */
int main(int argc, char **argv)
{
   CONVERT_REQUEST request;
   std::string problem;
   if (parse_arguments(argc, argv, &request, &problem) != 0) {
      fprintf(stderr, "%s: %s\n%s", PROGRAM, problem.c_str(), USAGE_TEXT);
      return STATUS_USAGE;
   }
   switch (request.mode) {
   case MODE_HELP:
      printf("%s\n%s", USAGE_TEXT, HELP_TEXT);
      return STATUS_OK;
   case MODE_VERSION:
      printf("%s %s\n", PROGRAM, PIXSCOPE_VERSION);
      return STATUS_OK;
   default:
      break;
   }
   sigset_t ignored;
   sigemptyset(&ignored);
   note_signals_ignored_at_start(&ignored);
   if (start_headless() != 0)
      return STATUS_FAILED;
   handle_ending_signals(&ignored);
   if (request.mode == MODE_BATCH)
      return convert_batch(&request);
   if (request.mode == MODE_THUMBNAIL)
      return convert_thumbnail(&request);
   return convert_single(&request);
}
END_OF_MAIN()
