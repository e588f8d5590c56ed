// The built program as a child process with the pipes, limits and signals a
// test controls.
#ifndef PLIMVARD_TESTS_PLIMVARD_CHILD_PROCESS_H
#define PLIMVARD_TESTS_PLIMVARD_CHILD_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plimvard::test {

struct ChildOptions {
  std::vector<std::string> command{PLIMVARD_PROGRAM};  // the program, and what precedes the arguments
  std::string stdinPath = "/dev/null";  // unless stdinPipe
  bool stdinPipe = false;
  bool stdoutPipe = false;              // otherwise stdout goes to /dev/null
  std::string stderrPath = "/dev/null";
  std::optional<rlim_t> addressSpace;   // RLIMIT_AS in bytes
};

// Up to `n` bytes from `fd`, fewer when the end comes or a minute passes.
inline std::vector<uint8_t> readWithinAMinute(int fd, size_t n) {
  std::vector<uint8_t> bytes(n);
  size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (got < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd input{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&input, 1, int(left.count())) <= 0) break;
    const ssize_t r = read(fd, bytes.data() + got, n - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  bytes.resize(got);
  return bytes;
}

// Whether `done` holds within `limit`, asked every few milliseconds.
template <typename Condition>
bool within(std::chrono::steady_clock::duration limit, Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct ChildExit {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  bool signalled = false;
  long peakResidentKiB = 0;
};

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& args, const ChildOptions& options) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if ((options.stdinPipe && pipe(in) != 0) || (options.stdoutPipe && pipe(out) != 0))
      throw std::runtime_error("pipe failed");
    std::vector<std::string> argvStrings = options.command;
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec.
      const int inFd = options.stdinPipe ? in[0] : open(options.stdinPath.c_str(), O_RDONLY);
      const int outFd = options.stdoutPipe ? out[1] : open("/dev/null", O_WRONLY);
      const int errFd = open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
        _exit(126);
      for (const int fd : {in[0], in[1], out[0], out[1]})
        if (fd > 2) close(fd);
      // The test's own dispositions (an ignored SIGINT in a background job) are not the program's.
      for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
      if (options.addressSpace) {
        const rlimit limit{*options.addressSpace, *options.addressSpace};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (options.stdinPipe) {
      close(in[0]);
      stdin_ = in[1];
    }
    if (options.stdoutPipe) {
      close(out[1]);
      stdout_ = out[0];
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    closeStdin();
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Writes all of `bytes` to the program's standard input.
  void feed(const std::vector<uint8_t>& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(stdin_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("write to the program failed");
      done += size_t(n);
    }
  }
  void closeStdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  int stdoutFd() const { return stdout_; }
  // Everything the program writes to standard output, until it closes it.
  std::vector<uint8_t> readAllStdout() {
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (ssize_t n; (n = read(stdout_, chunk, sizeof(chunk))) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
  }
  void kill(int signal) { ::kill(pid_, signal); }

  ChildExit wait() {
    int wstatus = 0;
    rusage usage{};
    if (wait4(pid_, &wstatus, 0, &usage) != pid_) throw std::runtime_error("wait4 failed");
    pid_ = -1;
    ChildExit exit;
    exit.signalled = WIFSIGNALED(wstatus);
    exit.status = exit.signalled ? 128 + WTERMSIG(wstatus) : WEXITSTATUS(wstatus);
    exit.peakResidentKiB = usage.ru_maxrss;
    return exit;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
};

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_PLIMVARD_CHILD_PROCESS_H
