/* Jobs on every core: a batch's files converted side by side in worker
 * processes.
 *
 * Processes, not threads: Allegro's colour depth and its error text belong to
 * the whole process, and a true-colour file is read by changing the depth.
 * The workers are forked once, each with a socket to this process; it hands
 * each idle worker the next job's number, and the worker sends back the job's
 * result with everything the job wrote on standard error (each job's standard
 * error is a memory file of its own). This process hands the results on in
 * the jobs' order, whatever order they end in, so that a run says the same
 * for every number of workers. With one worker the jobs run here, their
 * messages gathered in the same way.
 *
 * An ending signal reaches the workers through end_workers: each removes the
 * file it was writing and ends by the signal, and this process waits for all
 * of them before it ends too.
 */
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "convert.h"
#include "files.h"

/* Above this, more workers only cost memory: the machine has not the cores. */
static const int MOST_WORKERS = 256;
static const int32_t NO_MORE_JOBS = -1;
static const size_t READ_BLOCK = 4096;

/* The workers' process ids, for the signal handler; 0 in a worker. */
static pid_t worker_pids[MOST_WORKERS];
static volatile sig_atomic_t worker_count = 0;

/* What a worker sends back for one job; its messages follow. */
struct JOB_REPORT {
   int32_t index;
   int32_t result;
   uint32_t length;
};

/* One worker as this process sees it. */
struct WORKER {
   pid_t pid;
   int socket;
   int job; /* the job it is on, or -1 when idle */
};

int usable_cores(void)
{
   cpu_set_t set;
   CPU_ZERO(&set);
   if (sched_getaffinity(0, sizeof set, &set) != 0)
      return 1;
   const int n = CPU_COUNT(&set);
   return n < 1 ? 1 : n > MOST_WORKERS ? MOST_WORKERS : n;
}

void end_workers(int sig)
{
   const int n = worker_count;
   for (int i = 0; i < n; i++)
      kill(worker_pids[i], sig);
   for (int i = 0; i < n; i++) {
      while (waitpid(worker_pids[i], nullptr, 0) < 0 && errno == EINTR) {
      }
   }
   worker_count = 0;
}

/* send_all, receive_all:
 *  n bytes over the socket, past short transfers and interruptions; 0, or
 *  -1 (the other end gone, or an error). No SIGPIPE for a worker that died.
 */
static int send_all(int fd, const void *data, size_t n)
{
   const char *bytes = static_cast<const char *>(data);
   while (n > 0) {
      const ssize_t done = send(fd, bytes, n, MSG_NOSIGNAL);
      if (done < 0 && errno == EINTR)
         continue;
      if (done <= 0)
         return -1;
      bytes += done;
      n -= static_cast<size_t>(done);
   }
   return 0;
}

static int receive_all(int fd, void *data, size_t n)
{
   char *bytes = static_cast<char *>(data);
   while (n > 0) {
      const ssize_t done = recv(fd, bytes, n, 0);
      if (done < 0 && errno == EINTR)
         continue;
      if (done <= 0)
         return -1;
      bytes += done;
      n -= static_cast<size_t>(done);
   }
   return 0;
}

/* read_messages:
 *  What a job wrote into its memory file.
 */
static std::string read_messages(int fd)
{
   std::string text;
   char block[READ_BLOCK];
   if (lseek(fd, 0, SEEK_SET) != 0)
      return text;
   for (;;) {
      const ssize_t n = read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return text;
      text.append(block, static_cast<size_t>(n));
   }
}

/* run_captured:
 *  One job with standard error going to the memory file, emptied first.
 */
static int run_captured(const JOBS *jobs, int index, int memory_fd, std::string *messages)
{
   messages->clear();
   if (memory_fd < 0 || ftruncate(memory_fd, 0) != 0 || lseek(memory_fd, 0, SEEK_SET) != 0)
      return jobs->run(index, jobs->context);
   fflush(stderr);
   const int saved = dup(STDERR_FILENO);
   if (saved < 0 || dup2(memory_fd, STDERR_FILENO) < 0) {
      if (saved >= 0)
         close(saved);
      return jobs->run(index, jobs->context);
   }
   const int result = jobs->run(index, jobs->context);
   fflush(stderr);
   dup2(saved, STDERR_FILENO);
   close(saved);
   *messages = read_messages(memory_fd);
   return result;
}

/* worker_main:
 *  A worker's life: jobs until told there are no more, or this process is
 *  gone.
 */
[[noreturn]] static void worker_main(const JOBS *jobs, int socket, int memory_fd)
{
   for (;;) {
      int32_t index;
      if (receive_all(socket, &index, sizeof index) != 0 || index == NO_MORE_JOBS)
         _exit(0);
      std::string messages;
      const int result = run_captured(jobs, index, memory_fd, &messages);
      const JOB_REPORT report = {index, result, static_cast<uint32_t>(messages.size())};
      if (send_all(socket, &report, sizeof report) != 0 ||
          send_all(socket, messages.data(), messages.size()) != 0)
         _exit(0);
   }
}

/* start_worker:
 *  Forks one worker, with the signal mask given and a memory file of its
 *  own; 0, or -1 when no process or socket is to be had. The sockets of the
 *  workers before it are closed in it, so that each worker's end is seen
 *  when it ends.
 */
static int start_worker(const JOBS *jobs, std::vector<WORKER> *workers, const sigset_t *mask)
{
   int sockets[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
      return -1;
   fflush(stderr);
   const pid_t pid = fork();
   if (pid < 0) {
      close(sockets[0]);
      close(sockets[1]);
      return -1;
   }
   if (pid == 0) {
      worker_count = 0;
      sigprocmask(SIG_SETMASK, mask, nullptr);
      for (const WORKER &w : *workers)
         close(w.socket);
      close(sockets[0]);
      worker_main(jobs, sockets[1], make_memory_file(nullptr));
   }
   close(sockets[1]);
   worker_pids[workers->size()] = pid;
   workers->push_back({pid, sockets[0], -1});
   worker_count = static_cast<sig_atomic_t>(workers->size());
   return 0;
}

/* The results of a run in workers, held until every earlier job's is in. */
struct RESULTS {
   std::vector<int> done; /* 1 once job i's result is in */
   std::vector<int> result;
   std::vector<int> lost;
   std::vector<std::string> messages;
   int next_reported;
};

/* hand_on:
 *  Hands on every result whose earlier ones all are.
 */
static void hand_on(const JOBS *jobs, RESULTS *results)
{
   while (results->next_reported < jobs->count &&
          results->done[static_cast<size_t>(results->next_reported)]) {
      const size_t i = static_cast<size_t>(results->next_reported);
      jobs->done(results->next_reported, results->result[i], results->messages[i], results->lost[i],
                 jobs->context);
      results->messages[i].clear();
      results->next_reported++;
   }
}

static void record(RESULTS *results, int index, int result, int lost, std::string *messages)
{
   const size_t i = static_cast<size_t>(index);
   results->done[i] = 1;
   results->result[i] = result;
   results->lost[i] = lost;
   results->messages[i].swap(*messages);
}

/* give_job:
 *  The next job to an idle worker, if there is one.
 */
static void give_job(WORKER *w, int *next_job, int count)
{
   const int32_t index = *next_job < count ? *next_job : NO_MORE_JOBS;
   if (send_all(w->socket, &index, sizeof index) != 0)
      return; /* seen as the worker's end at the next poll */
   if (index != NO_MORE_JOBS) {
      w->job = index;
      (*next_job)++;
   }
}

/* take_report:
 *  A worker's report of its job; 0, or -1 when the worker has ended (its job,
 *  if it had one, is then lost).
 */
static int take_report(const JOBS *jobs, WORKER *w, RESULTS *results)
{
   JOB_REPORT report;
   std::string messages;
   int ended = receive_all(w->socket, &report, sizeof report) != 0 || report.index != w->job;
   if (!ended) {
      messages.resize(report.length);
      ended = report.length > 0 && receive_all(w->socket, &messages[0], report.length) != 0;
   }
   if (ended) {
      if (w->job >= 0) {
         messages.clear();
         record(results, w->job, jobs->lost_result, 1, &messages);
      }
      w->job = -1;
      return -1;
   }
   record(results, w->job, report.result, 0, &messages);
   w->job = -1;
   return 0;
}

/* The workers of a run as the loop over their reports sees them. */
struct WORK {
   std::vector<WORKER> *workers;
   std::vector<int> alive;
   size_t living;
   int next_job;
   RESULTS results;
};

/* take_reports:
 *  Waits for the busy workers and takes every report that came, each worker
 *  given its next job; 0, or -1 when no worker is busy or poll fails.
 */
static int take_reports(const JOBS *jobs, WORK *work)
{
   std::vector<pollfd> polled;
   std::vector<size_t> which;
   for (size_t i = 0; i < work->workers->size(); i++) {
      if (work->alive[i] && (*work->workers)[i].job >= 0) {
         polled.push_back({(*work->workers)[i].socket, POLLIN, 0});
         which.push_back(i);
      }
   }
   if (polled.empty())
      return -1;
   if (poll(polled.data(), polled.size(), -1) < 0)
      return errno == EINTR ? 0 : -1;
   for (size_t k = 0; k < polled.size(); k++) {
      if (!polled[k].revents)
         continue;
      WORKER &w = (*work->workers)[which[k]];
      if (take_report(jobs, &w, &work->results) != 0) {
         work->alive[which[k]] = 0;
         work->living--;
      } else {
         give_job(&w, &work->next_job, jobs->count);
      }
   }
   return 0;
}

/* run_in_workers:
 *  The jobs over the workers that started; the jobs of workers that end
 *  early are lost, and any not yet given out are run here.
 */
static void run_in_workers(const JOBS *jobs, std::vector<WORKER> *workers, int memory_fd)
{
   const size_t count = static_cast<size_t>(jobs->count);
   WORK work = {workers,
                std::vector<int>(workers->size(), 1),
                workers->size(),
                0,
                {std::vector<int>(count, 0), std::vector<int>(count, 0), std::vector<int>(count, 0),
                 std::vector<std::string>(count), 0}};
   for (WORKER &w : *workers)
      give_job(&w, &work.next_job, jobs->count);
   while (work.living > 0 && work.results.next_reported < jobs->count &&
          take_reports(jobs, &work) == 0)
      hand_on(jobs, &work.results);
   for (; work.next_job < jobs->count; work.next_job++) {
      std::string messages;
      const int result = run_captured(jobs, work.next_job, memory_fd, &messages);
      record(&work.results, work.next_job, result, 0, &messages);
   }
   hand_on(jobs, &work.results);
}

/* stop_workers:
 *  Tells every worker there is no more, and waits for each.
 */
static void stop_workers(std::vector<WORKER> *workers)
{
   for (WORKER &w : *workers) {
      const int32_t end = NO_MORE_JOBS;
      send_all(w.socket, &end, sizeof end);
      close(w.socket);
   }
   for (const WORKER &w : *workers) {
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
   }
   worker_count = 0;
}

void run_jobs(const JOBS *jobs)
{
   /* Without a memory file of its own, a job here writes its messages
      straight out: they are still in order. */
   const int memory_fd = make_memory_file(nullptr);
   int wanted = jobs->workers < jobs->count ? jobs->workers : jobs->count;
   wanted = wanted > MOST_WORKERS ? MOST_WORKERS : wanted;
   std::vector<WORKER> workers;
   if (wanted > 1) {
      /* The signal handler reads the list: no signal while it grows. */
      sigset_t ending, old;
      sigemptyset(&ending);
      add_ending_signals(&ending);
      sigprocmask(SIG_BLOCK, &ending, &old);
      while (static_cast<int>(workers.size()) < wanted && start_worker(jobs, &workers, &old) == 0) {
      }
      sigprocmask(SIG_SETMASK, &old, nullptr);
   }
   run_in_workers(jobs, &workers, memory_fd);
   stop_workers(&workers);
   if (memory_fd >= 0)
      close(memory_fd);
}
