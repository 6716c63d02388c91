/*
 * Runs a program as a child process and gathers its output, its exit status and the signal or time
 * bound that ended it, with helpers to prepare files and check results. run() forks and executes
 * in the scratch directory, polls both pipes until they close or the deadline passes, and then
 * reaps the child. SetUp() must have made that directory first, since run(), writeFile(),
 * readFile() and fileNames() all work in it.
 */
#include "tests/cli/cli_harness.h"
#include "tests/test_data.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zarvo::cli {

namespace {

// "%1.3f" of a non-negative number of seconds: one or more digits, a point and three digits.
bool isSecondsField(const std::string& field) {
  const auto allDigits = [](const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const size_t point = field.find('.');
  // Counted from the first point, "12.345" has 6 - 2 = 4 characters left, the point and three
  // digits. A second point fails the length or the digit test.
  return point != std::string::npos && allDigits(field.substr(0, point)) && field.size() - point == 4 &&
         allDigits(field.substr(point + 1));
}

}  // namespace

testing::AssertionResult isSummary(const std::string& out, int64_t bytesRead, int64_t bytesWritten, int megabytes) {
  const std::string prefix = std::to_string(bytesRead) + " -> " + std::to_string(bytesWritten) + " in ";
  const std::string suffix = " sec. using " + std::to_string(megabytes) + " MB memory\n";
  // The length is compared first, so that prefix and suffix cannot overlap and the length of the
  // middle part cannot wrap below zero.
  if (out.size() > prefix.size() + suffix.size() && out.starts_with(prefix) && out.ends_with(suffix) &&
      isSecondsField(out.substr(prefix.size(), out.size() - prefix.size() - suffix.size()))) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "stdout is \"" << out << "\", expected \"" << prefix << "X.XXX" << suffix
                                     << "\"";
}

Bytes readDataFile(const std::string& relativePath) {
  const std::vector<uint8_t> bytes = testing_data::readTestData(std::string(ZARVO_TEST_DATA_DIR) + "/" + relativePath);
  return Bytes(bytes.begin(), bytes.end());
}

Bytes header(char optionChar, uint32_t size) {
  // The size is stored with its highest byte first: 1000 is 0x3E8 and ends the header with the
  // bytes 00 00 03 E8.
  return Bytes{'k',
               'Z',
               '\x03',
               optionChar,
               static_cast<char>(size >> 24),
               static_cast<char>(size >> 16),
               static_cast<char>(size >> 8),
               static_cast<char>(size)};
}

testing::AssertionResult endedNormally(const RunResult& result) {
  if (result.timedOut) return testing::AssertionFailure() << "the program hung and was killed";
  if (result.signal != 0) return testing::AssertionFailure() << "the program died of signal " << result.signal;
  return testing::AssertionSuccess();
}

void CliTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarvo-cli-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in the pattern itself, so dir_ can be set
  // only after it.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
  dir_ = pattern;
}

void CliTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void CliTest::writeFile(const std::string& name, const Bytes& bytes) const {
  std::ofstream file(path(name), std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << "cannot write " << name;
}

std::optional<Bytes> CliTest::readFile(const std::string& name) const {
  std::ifstream file(path(name), std::ios::binary);
  if (!file.good()) return std::nullopt;
  return Bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> CliTest::fileNames() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
  // The order of a directory walk is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Appends what is readable on fd to sink; false once the writer has closed it.
bool drain(int fd, Bytes& sink) {
  char chunk[65536];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  if (got > 0) {
    sink.append(chunk, static_cast<size_t>(got));
    return true;
  }
  // End of file and real read errors both finish the pipe; an interrupted read keeps it open for
  // another try.
  return got < 0 && errno == EINTR;
}

}  // namespace

RunResult CliTest::run(const Program& program, const std::vector<std::string>& args, const RunLimits& limits) const {
  RunResult result;
  // The argument array and the directory string are built before the fork, because allocating
  // memory in the child would not be async-signal-safe.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.path));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string workDir = dir_.string();

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec removes the original pipe ends from the started program. The copies made by dup2
  // do not carry the flag, so they remain as its standard streams.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  const int nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    dup2(nullInput, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    // Set after the fork, the limit binds the child and not the test process.
    if (limits.addressSpaceBytes != 0) {
      const rlimit limit{limits.addressSpaceBytes, limits.addressSpaceBytes};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execv(program.path, argv.data());
    // execv returns only when it fails. The codes 126 and 127 are turned into a test failure at
    // the end of run().
    _exit(127);
  }
  close(nullInput);
  // The parent has to give up its write ends, or the pipes would never report end of file and each
  // run would last until the deadline.
  close(outPipe[1]);
  close(errPipe[1]);
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  Bytes* sinks[2] = {&result.out, &result.err};
  int openPipes = 2;
  while (openPipes > 0) {
    // The time left is worked out anew on each pass, so a program that keeps writing cannot push
    // its deadline back.
    const auto leftMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (leftMs <= 0) {
      kill(child, SIGKILL);
      result.timedOut = true;
      break;
    }
    const int ready = poll(fds, 2, static_cast<int>(leftMs));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A closed writer may show up as POLLHUP alone, so that also leads to a read. Output still
      // in the pipe is taken chunk by chunk over further passes before the end of file closes it.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !drain(fds[i].fd, *sinks[i])) {
        close(fds[i].fd);
        fds[i].fd = -1;  // poll ignores it from now on
        --openPipes;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }

  // Both pipes are closed; a child that still does not end by the deadline is killed as well.
  int status = 0;
  for (;;) {
    // A waitpid that blocks could not watch the deadline, so the child is asked about once per
    // millisecond.
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline && !result.timedOut) {
      kill(child, SIGKILL);
      result.timedOut = true;
    }
    usleep(1000);
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  // After a timeout the signal is the harness's own SIGKILL, so it is left out and the run counts
  // as hung, not as a crash.
  if (WIFSIGNALED(status) && !result.timedOut) result.signal = WTERMSIG(status);
  if (result.exitStatus == 126 || result.exitStatus == 127) ADD_FAILURE() << "could not start " << program.path;
  return result;
}

}  // namespace zarvo::cli
