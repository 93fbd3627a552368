/* Runs one command and reports its wall time and peak memory:
 *
 *    bench_launch COMMAND ARGS...
 *
 * prints, after everything the command printed, "@launch WALL_MS MAXRSS_KB
 * STATUS CPU_MS", CPU_MS being the command's user and system time. The benchmark measures through
 * this small program because Linux counts into a child's ru_maxrss the resident set of the process
 * it was forked from; this one stays small, so the figure is the command's own.
 */
#include <cstdio>
#include <ctime>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* now_ms:
 *  A monotonic clock in milliseconds.
 */
static double now_ms()
{
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* main:
 *  Forks, runs the command in the child and reports on it after wait4.
 */
int main(int argc, char **argv)
{
   if (argc < 2) {
      fprintf(stderr, "usage: bench_launch COMMAND ARGS...\n");
      return 2;
   }
   fflush(stdout);
   const double start = now_ms();
   const pid_t pid = fork();
   if (pid < 0)
      return 1;
   if (pid == 0) {
      execvp(argv[1], argv + 1);
      _exit(127);
   }
   int status = 0;
   rusage usage;
   if (wait4(pid, &status, 0, &usage) != pid)
      return 1;
   const double wall_ms = now_ms() - start;
   const double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
   printf("@launch %.6f %ld %d %.6f\n", wall_ms, usage.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : -1, cpu_ms);
   return 0;
}
