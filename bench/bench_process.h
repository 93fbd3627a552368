/* Running a child process and measuring it: wall time from spawn to exit, its
 * peak resident set, its exit status and what it printed. */
#ifndef PIXSCOPE_BENCH_PROCESS_H
#define PIXSCOPE_BENCH_PROCESS_H

#include <string>
#include <vector>

struct PROCESS_RUN {
   bool exited = false; /* false: could not start, or killed by a signal */
   int status = -1;
   double wall_ms = 0;
   double cpu_ms = 0; /* user and system time; from run_measured only */
   long maxrss_kb = 0;
   std::string out; /* standard output, when asked for */
};

/* Runs a program found on PATH (or by path); standard output goes to out when
 * capture is set and to /dev/null otherwise; standard error is kept. */
PROCESS_RUN run_process(const std::vector<std::string> &args, bool capture);

/* Runs the command through the bench_launch program at launcher, so that
 * wall_ms and maxrss_kb are the command's own; out holds what it printed. */
PROCESS_RUN run_measured(const std::string &launcher, const std::vector<std::string> &args);

double now_ms();
double cpu_now_ms(); /* this process's CPU time */
double median(std::vector<double> values);

#endif
