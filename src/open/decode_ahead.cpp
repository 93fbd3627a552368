/* Decoding ahead: while a picture is on screen, one worker thread decodes the
 * file a step would show next into plain memory, and then sleeps. A step
 * takes the result only when it is for that file and the file's device,
 * inode, size and times are still those of the stream that was decoded;
 * anything else reads the file as before. The worker calls nothing of
 * Allegro's (its state is the main thread's): the bitmap is made on the main
 * thread.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "open.h"

static void free_result(DECODE_AHEAD *ahead)
{
   free(ahead->picture.pixels);
   ahead->picture.pixels = nullptr;
   ahead->ready = 0;
}

static int same_file(const struct stat *a, const struct stat *b)
{
   return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_size == b->st_size &&
          a->st_mtim.tv_sec == b->st_mtim.tv_sec && a->st_mtim.tv_nsec == b->st_mtim.tv_nsec &&
          a->st_ctim.tv_sec == b->st_ctim.tv_sec && a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

/* decode_file:
 *  The file decoded, with the identity of the stream it was decoded from; 0,
 *  or -1 for a file that is not a regular one, not JPEG, or fails.
 */
static int decode_file(const char *path, DECODED_PICTURE *picture, struct stat *identity)
{
   const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
   if (fd < 0)
      return -1;
   FILE *stream =
      fstat(fd, identity) == 0 && S_ISREG(identity->st_mode) ? fdopen(fd, "rb") : nullptr;
   if (!stream) {
      close(fd);
      return -1;
   }
   REASON reason;
   clear_reason(&reason);
   const int failed =
      decode_to_memory(stream, picture, &reason) != 0 || reason.level != REASON_NONE;
   fclose(stream);
   if (failed) {
      free(picture->pixels);
      picture->pixels = nullptr;
   }
   return failed ? -1 : 0;
}

/* work:
 *  The worker: asleep until a file is asked for or the end; the decode
 *  itself runs unlocked, and a result asked for no longer is dropped.
 */
static void work(DECODE_AHEAD *ahead)
{
   std::unique_lock<std::mutex> hold(ahead->lock);
   for (;;) {
      ahead->wake.wait(hold, [ahead] { return ahead->ending || ahead->asked; });
      if (ahead->ending)
         return;
      char path[PATH_BUFFER_SIZE];
      snprintf(path, sizeof path, "%s", ahead->path);
      const unsigned asked_for = ahead->generation;
      ahead->asked = 0;
      ahead->busy = 1;
      hold.unlock();
      DECODED_PICTURE picture = {};
      struct stat identity = {};
      const int failed = decode_file(path, &picture, &identity);
      hold.lock();
      ahead->busy = 0;
      if (!failed && asked_for == ahead->generation) {
         ahead->picture = picture;
         ahead->identity = identity;
         ahead->ready = 1;
      } else {
         free(picture.pixels);
      }
      ahead->done.notify_all();
   }
}

void start_decode_ahead(DECODE_AHEAD *ahead)
{
   ahead->worker = std::thread(work, ahead);
}

/* decode_ahead:
 *  Asks for path; whatever was decoded or asked for before is dropped.
 */
void decode_ahead(DECODE_AHEAD *ahead, const char *path)
{
   const std::lock_guard<std::mutex> hold(ahead->lock);
   free_result(ahead);
   ahead->generation++;
   snprintf(ahead->path, sizeof ahead->path, "%s", path);
   ahead->asked = 1;
   ahead->wake.notify_one();
}

void drop_decoded_ahead(DECODE_AHEAD *ahead)
{
   const std::lock_guard<std::mutex> hold(ahead->lock);
   free_result(ahead);
   ahead->generation++;
   ahead->asked = 0;
}

/* take_decoded_ahead:
 *  The picture decoded for path, when the file is still the one decoded,
 *  handed to the caller (who frees its pixels); a decode of it under way is
 *  waited for. 0 when there is none: the caller reads the file itself.
 */
int take_decoded_ahead(DECODE_AHEAD *ahead, const char *path, DECODED_PICTURE *picture)
{
   std::unique_lock<std::mutex> hold(ahead->lock);
   if (strcmp(ahead->path, path) != 0) {
      hold.unlock();
      drop_decoded_ahead(ahead);
      return 0;
   }
   ahead->done.wait(hold, [ahead] { return !ahead->asked && !ahead->busy; });
   struct stat now;
   const int usable = ahead->ready && stat(path, &now) == 0 && same_file(&now, &ahead->identity);
   if (usable) {
      *picture = ahead->picture;
      ahead->picture.pixels = nullptr;
      ahead->ready = 0;
   }
   free_result(ahead);
   ahead->generation++;
   return usable;
}

/* end_decode_ahead:
 *  The worker ended (after the decode it may be in) and joined, its result
 *  freed.
 */
void end_decode_ahead(DECODE_AHEAD *ahead)
{
   {
      const std::lock_guard<std::mutex> hold(ahead->lock);
      ahead->ending = 1;
      ahead->wake.notify_one();
   }
   if (ahead->worker.joinable())
      ahead->worker.join();
   free_result(ahead);
}
