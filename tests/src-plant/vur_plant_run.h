#pragma once

// vur-plant as a user runs it (VUR_PLANT_BIN, the build's own): started with both its output streams to one
// file and its input from another, or run to its end with what it printed.

#include "test_env.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace planttest
{
// The process id, or -1 when it could not be started.
inline pid_t start_vur_plant (const std::vector<std::string>& args, const std::string& output, const std::string& input = "/dev/null")
{
    std::vector<std::string> all { VUR_PLANT_BIN };
    all.insert (all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    pid_t pid = 0;
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

// The exit status, or -1 when a signal ended it.
inline int wait_exit (pid_t pid)
{
    int status = 0;
    waitpid (pid, &status, 0);
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

struct CommandRun
{
    int exit_code = -1;
    std::string output; // stdout and stderr together
};

inline CommandRun run_vur_plant (const std::vector<std::string>& args, const std::string& input = "/dev/null")
{
    const auto out = vurtest::makeTempDir ("plant-run") + "/output";
    const auto pid = start_vur_plant (args, out, input);
    CommandRun run;
    run.exit_code = pid > 0 ? wait_exit (pid) : -1;
    run.output = vurtest::readFile (out);
    return run;
}
} // namespace planttest
