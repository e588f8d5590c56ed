// Runs the built program and collects its exit status and output.
#ifndef PLIMVARD_TESTS_PLIMVARD_PROGRAM_RUNNER_H
#define PLIMVARD_TESTS_PLIMVARD_PROGRAM_RUNNER_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_dir.h"

// posix_spawn takes the environment as an argument, and passing this one gives the child the same
// variables as the test process.
extern char** environ;

namespace plimvard::test {

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
};

// `stdinPath` feeds standard input; stdout and stderr go to files in `scratch`.
// `command` is the program and what precedes the arguments.
inline RunResult runProgram(const std::vector<std::string>& args, const ScratchDir& scratch,
                            const std::string& stdinPath = "/dev/null",
                            const std::vector<std::string>& command = {PLIMVARD_PROGRAM}) {
  const std::string outPath = scratch.path().parent_path() / (scratch.path().filename().string() + ".stdout");
  const std::string errPath = scratch.path().parent_path() / (scratch.path().filename().string() + ".stderr");
  std::vector<std::string> argvStrings = command;
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + command.at(0));
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  const std::vector<uint8_t> out = readFile(outPath), err = readFile(errPath);
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return result;
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_PLIMVARD_PROGRAM_RUNNER_H
