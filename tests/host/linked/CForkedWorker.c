/* A C host's worker, forked without exec and ended as programs end: exit
   runs what a return from main runs, the static destructors of the shared
   engine among them. */
#define _POSIX_C_SOURCE 200809L

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "FerroxEngine.h"

/* The wait status of a child that calls exit(status), or -1 when it had not
   ended within `seconds` (it is killed then). */
int forkedWorkerEnd(int status, int seconds) {
    const struct timespec pause = {0, 10 * 1000 * 1000};
    int waited = 0, result = 0;
    pid_t child = fork();
    if (child == 0) exit(status);
    if (child < 0) return -1;
    for (; waited < seconds * 100; ++waited) {
        if (waitpid(child, &result, WNOHANG) == child) return result;
        nanosleep(&pause, NULL);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    return -1;
}
