#include "bench_process.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* now_ms:
 *  A monotonic clock in milliseconds.
 */
double now_ms()
{
   timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* cpu_now_ms:
 *  The CPU time this process has used so far, in milliseconds.
 */
double cpu_now_ms()
{
   timespec ts;
   clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
   return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* median:
 *  The middle value (the mean of the two middle ones for an even count).
 */
double median(std::vector<double> values)
{
   if (values.empty())
      return 0;
   std::sort(values.begin(), values.end());
   const size_t n = values.size();
   return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/* read_all:
 *  Everything the child writes into the pipe, until it closes it.
 */
static std::string read_all(int fd)
{
   std::string text;
   char chunk[4096];
   ssize_t n;
   while ((n = read(fd, chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<size_t>(n));
   return text;
}

/* run_process:
 *  Spawns the program, waits for it with wait4 for its resource use, and
 *  times it from just before the spawn to just after the wait.
 */
PROCESS_RUN run_process(const std::vector<std::string> &args, bool capture)
{
   PROCESS_RUN run;
   std::vector<char *> argv;
   argv.reserve(args.size() + 1);
   for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
   argv.push_back(nullptr);

   int pipe_fds[2] = {-1, -1};
   if (capture && pipe(pipe_fds) != 0)
      return run;
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   if (capture) {
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
      posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
   } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
   }

   const double start = now_ms();
   pid_t pid;
   const bool spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
   posix_spawn_file_actions_destroy(&actions);
   if (capture) {
      close(pipe_fds[1]);
      if (spawned)
         run.out = read_all(pipe_fds[0]);
      close(pipe_fds[0]);
   }
   if (!spawned)
      return run;

   int status = 0;
   rusage usage;
   if (wait4(pid, &status, 0, &usage) != pid)
      return run;
   run.wall_ms = now_ms() - start;
   run.maxrss_kb = usage.ru_maxrss;
   run.exited = WIFEXITED(status);
   run.status = run.exited ? WEXITSTATUS(status) : -1;
   return run;
}

/* run_measured:
 *  The launcher's report is the last line of the output; what comes before
 *  it is the command's own.
 */
PROCESS_RUN run_measured(const std::string &launcher, const std::vector<std::string> &args)
{
   std::vector<std::string> full = {launcher};
   full.insert(full.end(), args.begin(), args.end());
   PROCESS_RUN run = run_process(full, true);
   const size_t at = run.out.rfind("@launch ");
   PROCESS_RUN measured;
   double wall_ms = 0, cpu_ms = 0;
   long maxrss_kb = 0;
   int status = -1;
   if (!run.exited || run.status != 0 || at == std::string::npos ||
       sscanf(run.out.c_str() + at, "@launch %lf %ld %d %lf", &wall_ms, &maxrss_kb, &status,
              &cpu_ms) != 4)
      return measured;
   measured.exited = status >= 0;
   measured.status = status;
   measured.wall_ms = wall_ms;
   measured.cpu_ms = cpu_ms;
   measured.maxrss_kb = maxrss_kb;
   measured.out = run.out.substr(0, at);
   return measured;
}
