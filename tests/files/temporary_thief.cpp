/* temporary_thief UID FOLDER VICTIM: another user who can write FOLDER, as
 * the race tests play them. Once it is that user (when started as root), it
 * watches the folder, and each time a file named .pixscope-* appears there it
 * moves the file away (to stolen-N) and puts a symbolic link to VICTIM in its
 * place, as soon as it can and for as long as it runs. It prints "ready"
 * when it watches, and ends when it is killed. */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <grp.h>
#include <sys/inotify.h>
#include <unistd.h>

static const char TEMPORARY_PREFIX[] = ".pixscope-";
static const size_t EVENT_BUFFER_SIZE = 64 * 1024;

static int become(uid_t uid)
{
   if (getuid() == uid)
      return 0;
   const gid_t gid = static_cast<gid_t>(uid);
   return setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0;
}

static void steal(const std::string &folder, const char *name, const char *victim, long *count)
{
   if (strncmp(name, TEMPORARY_PREFIX, sizeof TEMPORARY_PREFIX - 1) != 0)
      return;
   const std::string path = folder + "/" + name;
   const std::string away = folder + "/stolen-" + std::to_string((*count)++);
   if (rename(path.c_str(), away.c_str()) == 0 && symlink(victim, path.c_str()) != 0)
      perror("temporary_thief: cannot put the link in place");
}

int main(int argc, char **argv)
{
   if (argc != 4) {
      fprintf(stderr, "usage: temporary_thief UID FOLDER VICTIM\n");
      return 2;
   }
   if (become(static_cast<uid_t>(strtoul(argv[1], nullptr, 10))) != 0) {
      perror("temporary_thief: cannot become the user");
      return 1;
   }
   const std::string folder = argv[2];
   const int watch = inotify_init();
   if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      perror("temporary_thief: cannot watch the folder");
      return 1;
   }
   printf("ready\n");
   fflush(stdout);
   static char events[EVENT_BUFFER_SIZE];
   long count = 0;
   for (;;) {
      const ssize_t n = read(watch, events, sizeof events);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return 1;
      for (ssize_t at = 0; at < n;) {
         const inotify_event *e = reinterpret_cast<const inotify_event *>(events + at);
         if (e->len > 0)
            steal(folder, e->name, argv[3], &count);
         at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
   }
}
