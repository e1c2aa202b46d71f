/* Runs commands many times, one after the other in rounds, so that whatever
 * else loads the machine falls on all of them alike, and prints each one's
 * median and lowest wall time in microseconds. Standard input, output and
 * error are /dev/null.
 *
 *   runner ROUNDS < COMMANDS     one command a line: LABEL<TAB>ARG0<TAB>ARG1...
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxCommands = 64, kMaxArgs = 32 };

struct Command {
    char* label;
    char* argv[kMaxArgs + 1];
    double* times;
};

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 100;
    static struct Command commands[kMaxCommands];
    int count = 0;
    char line[8192];
    while (count < kMaxCommands && fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = 0;
        struct Command* c = &commands[count];
        int n = 0;
        for (char* field = strtok(line, "\t"); field && n <= kMaxArgs; field = strtok(NULL, "\t")) {
            if (c->label == NULL)
                c->label = strdup(field);
            else
                c->argv[n++] = strdup(field);
        }
        if (n == 0)
            continue;
        c->times = calloc(rounds, sizeof(double));
        ++count;
    }
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&io, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < count; ++i) {
            pid_t pid;
            const double start = now_us();
            if (posix_spawn(&pid, commands[i].argv[0], &io, NULL, commands[i].argv, environ) != 0) {
                perror(commands[i].argv[0]);
                return 1;
            }
            int status;
            waitpid(pid, &status, 0);
            commands[i].times[r] = now_us() - start;
        }
    }
    for (int i = 0; i < count; ++i) {
        qsort(commands[i].times, rounds, sizeof(double), by_value);
        printf("%s\t%.1f\t%.1f\n", commands[i].label, commands[i].times[rounds / 2], commands[i].times[0]);
    }
    return 0;
}
