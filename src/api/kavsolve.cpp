// The plate-solver runner: starts the external program `solve-field` on an image and
// reads back the field centre, size and rotation it prints.
//
// The solver is started directly (searched on PATH, one argument per token), never
// through a shell, so no file name can change the command. Its standard output comes
// through a pipe that is polled without blocking, so the caller's time-out also bounds a
// solver that prints nothing. Whatever way the reading ends, the pipe is closed and the
// solver is reaped; one still running once the time-out has passed is terminated.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "api/kavsolve.h"
#include "core/kavlog.h"
#include "core/kavtime.h"

namespace {

// Lines are handed on in pieces of at most this many characters, as a 128-byte line buffer would.
constexpr size_t kLineMax = 127;
// Step of the polls on the pipe and on the solver's exit.
constexpr uint64_t kPollMs = 10;
// Polls granted to a terminated solver before it is killed.
constexpr int kTermPolls = 50;

constexpr const char *kSolveImage = "/dev/shm/solve/target.jpg";

// Seconds on the monotonic clock: the time-out counts whole seconds from the start.
int64_t NowSeconds() { return static_cast<int64_t>(kavtime::steady_ms() / 1000); }

std::string Fixed(float value, int digits) {
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%.*f", digits, static_cast<double>(value));
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf) return buf;
  std::string big(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
  snprintf(big.data(), big.size(), "%.*f", digits, static_cast<double>(value));
  big.resize(big.size() - 1);
  return big;
}

// The solver's argument vector, one token per argument.
std::vector<std::string> SolverArgs(const std::string &file, const std::string &scale_low,
                                    const std::string &scale_high, const char *nsigma) {
  return {"solve-field",   file,
          "--overwrite",
          "--cpulimit",    "4",
          "--scale-units", "degwidth",
          "--scale-low",   scale_low,
          "--scale-high",  scale_high,
          "--nsigma",      nsigma,
          "--no-plots",
          "--no-remove-lines",
          "--uniformize",  "0",
          "--temp-dir",    "/dev/shm"};
}

enum class RunEnd { NotStarted, Ended, TimedOut, Stopped };

// One running solver: its pid and the read end of its output pipe.
class SolverChild {
 public:
  SolverChild(int timeout_s, int64_t start_s) : timeout_s_(timeout_s), start_s_(start_s) {}
  SolverChild(const SolverChild &) = delete;
  SolverChild &operator=(const SolverChild &) = delete;
  ~SolverChild() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) Reap();
  }

  bool Start(const std::vector<std::string> &args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return false;
    }
    pid_ = pid;
    fd_ = fds[0];
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
  }

  bool Expired() const { return NowSeconds() - start_s_ > timeout_s_; }

  // Hands each line to `on_line` until the output ends, `on_line` answers false, or the
  // time-out has passed (tested after each line and while waiting for output).
  RunEnd Read(const std::function<bool(const std::string &)> &on_line) {
    std::string pending;
    bool eof = false;
    char buf[4096];
    for (;;) {
      std::string line;
      while (NextLine(pending, eof, line)) {
        if (!on_line(line)) return RunEnd::Stopped;
        if (Expired()) return RunEnd::TimedOut;
      }
      if (eof) return RunEnd::Ended;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        pending.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        eof = true;
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        eof = true;
      } else if (Expired()) {
        return RunEnd::TimedOut;
      } else {
        kavtime::sleep_ms(kPollMs);
      }
    }
  }

 private:
  static bool NextLine(std::string &pending, bool eof, std::string &line) {
    size_t nl = pending.find('\n');
    size_t n = 0;
    if (nl != std::string::npos && nl < kLineMax) {
      n = nl + 1;
    } else if (pending.size() >= kLineMax) {
      n = kLineMax;
    } else if (eof && !pending.empty()) {
      n = pending.size();
    } else {
      return false;
    }
    line.assign(pending, 0, n);
    pending.erase(0, n);
    return true;
  }

  // True once the solver is reaped (or cannot be waited for any more).
  bool Reaped() {
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == 0) return false;
      if (r < 0 && errno == EINTR) continue;
      return true;
    }
  }

  // Waits for the solver while the time-out lasts, then terminates it: first asked,
  // then killed after a bounded number of polls.
  void Reap() {
    while (!Reaped()) {
      if (Expired()) {
        kill(pid_, SIGTERM);
        for (int i = 0; i < kTermPolls; ++i) {
          if (Reaped()) return;
          kavtime::sleep_ms(kPollMs);
        }
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        return;
      }
      kavtime::sleep_ms(kPollMs);
    }
  }

  int timeout_s_;
  int64_t start_s_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

// Takes `count` characters from `pos`, only those the line really has.
std::string Piece(const std::string &line, size_t pos, size_t count) {
  if (pos >= line.size()) return {};
  return line.substr(pos, count);
}

void ReplaceChars(std::string &text, const char *chars) {
  for (char &c : text)
    for (const char *p = chars; *p; ++p)
      if (c == *p) c = ' ';
}

// Skips leading blanks and stops at the first character that cannot belong to the number;
// fails when there is no number at all or it is out of range.
bool ToFloat(const std::string &text, float &value) {
  const char *begin = text.c_str();
  char *end = nullptr;
  errno = 0;
  float v = strtof(begin, &end);
  if (end == begin || errno == ERANGE) return false;
  value = v;
  return true;
}

std::string WithoutNewline(const std::string &line) {
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

struct SolveOutputs {
  float *ra, *dec, *width, *height, *rotation;
  bool center = false, size = false, rotation_read = false;
};

// Reads one solver line into `out`; answers false when a number in it does not convert.
bool ParseSolverLine(const std::string &raw, SolveOutputs &out) {
  const std::string line = WithoutNewline(raw);
  if (!out.center && line.find("Field center: (RA,Dec)") != std::string::npos) {
    OutputDebugPrintf(4, "|KAVRIN|%s| ???", line.c_str());
    std::string piece = Piece(line, 24, 27);
    OutputDebugPrintf(4, "|KAVRIN|%s|  <---", piece.c_str());
    size_t open = piece.find(" (");
    size_t comma = piece.find(", ");
    if (open == std::string::npos || comma == std::string::npos) return false;
    std::string ra_text = piece.substr(open, 13);
    std::string dec_text = piece.substr(comma, 13);
    OutputDebugPrintf(4, "|KAVRIN|[%s]    [%s]  <---", ra_text.c_str(), dec_text.c_str());
    ReplaceChars(ra_text, ",(");
    ReplaceChars(dec_text, ",)");
    OutputDebugPrintf(4, "|KAVRIN|[%s]    [%s]  <---", ra_text.c_str(), dec_text.c_str());
    float ra = 0, dec = 0;
    if (!ToFloat(ra_text, ra) || !ToFloat(dec_text, dec)) return false;
    if (out.ra) *out.ra = ra;
    if (out.dec) *out.dec = dec;
    out.center = true;
    OutputDebugPrintf(4, "|KAVRIN|center [%f] [%f]|  <---", static_cast<double>(ra), static_cast<double>(dec));
  }
  if (!out.size && line.find("Field size:") != std::string::npos) {
    OutputDebugPrintf(4, "|KAVRIN|%s| ???", line.c_str());
    std::string piece = Piece(line, 12, 17);
    // Width before the 'x', height after it: a fixed column for the height would read
    // "8.5" out of "27.7 x 18.5".
    const size_t x = piece.find('x');
    ReplaceChars(piece, "x");
    OutputDebugPrintf(4, "|KAVRIN|%s|  <---", piece.c_str());
    if (x == std::string::npos) return false;
    float width = 0, height = 0;
    if (!ToFloat(piece.substr(0, x), width) || !ToFloat(piece.substr(x + 1), height)) return false;
    if (out.width) *out.width = width;
    if (out.height) *out.height = height;
    out.size = true;
    OutputDebugPrintf(4, "|KAVRIN|size [%f] [%f]|  <---", static_cast<double>(width), static_cast<double>(height));
  }
  if (!out.rotation_read && line.find("Field rotation") != std::string::npos) {
    OutputDebugPrintf(4, "|KAVRIN|%s| ???", line.c_str());
    std::string piece = Piece(line, 27, 10);
    OutputDebugPrintf(4, "|KAVRIN|%s|  <---", piece.c_str());
    float rotation = 0;
    if (!ToFloat(piece, rotation)) return false;
    if (out.rotation) *out.rotation = rotation;
    out.rotation_read = true;
    OutputDebugPrintf(4, "|KAVRIN|rotation [%f]|  <---", static_cast<double>(rotation));
  }
  return true;
}

}  // namespace

std::string exec_solve(const std::string &file, int timeout, float scale_low, float scale_high, float, float,
                       float, float &, float &, float &, float &, float &) {
  OutputDebugPrintf(4, "file:[%s]", file.c_str());
  const std::vector<std::string> args = SolverArgs(file, Fixed(scale_low, 3), Fixed(scale_high, 3), "40");
  std::string cmd;
  for (const std::string &a : args) cmd += (cmd.empty() ? "" : " ") + a;
  OutputDebugPrintf(4, "cmd: [%s]", cmd.c_str());
  OutputDebugPrintf(4, "cmd: [%d]", 1);
  std::string result;
  {
    SolverChild child(timeout, NowSeconds());
    if (!child.Start(args)) {
      OutputDebugPrintf(4, "KAVRIN|KAVSOLVE|exec_solve|cannot start solve-field");
      return result;
    }
    OutputDebugPrintf(4, "cmd: [%d]", 2);
    RunEnd end = child.Read([&](const std::string &line) {
      OutputDebugPrintf(4, "line: [%s]", line.c_str());
      result += line;
      return true;
    });
    if (end == RunEnd::TimedOut) OutputDebugPrintf(4, "KAVRIN|KAVSOLVE|exec_solve|timeout %d s", timeout);
    OutputDebugPrintf(4, "cmd: [%d]", 3);
  }
  OutputDebugPrintf(4, "cmd: [%d]", 4);
  return result;
}

extern "C" {

KAVRIN_API uint32_t KAVRINSolve(int timeout, float scale_low, float scale_high, float, float, float, float *ra,
                                float *dec, float *width, float *height, float *rotation) {
  try {
    OutputDebugPrintf(4, "|KAVRIN|%s|%s start", "kavrin", "KAVRINSolve");
    const std::vector<std::string> args =
        SolverArgs(kSolveImage, Fixed(scale_low, 6), Fixed(scale_high, 6), "20");
    const int64_t start = NowSeconds();
    SolveOutputs out{ra, dec, width, height, rotation};
    RunEnd end;
    {
      SolverChild child(timeout, start);
      if (!child.Start(args)) {
        OutputDebugPrintf(4, "KAVRIN|KAVSOLVE|KAVRINSolve|cannot start solve-field");
        KAVRIN_LOG_ERROR("solve-field cannot be started");
        return KAVRIN_ERROR;
      }
      end = child.Read([&](const std::string &line) { return ParseSolverLine(line, out); });
      if (end == RunEnd::TimedOut) OutputDebugPrintf(4, "KAVRIN|KAVSOLVE|KAVRINSolve|timeout %d s", timeout);
      if (end == RunEnd::Stopped) OutputDebugPrintf(4, "KAVRIN|KAVSOLVE|KAVRINSolve|number does not convert");
    }
    OutputDebugPrintf(4, "|KAVRIN| t[%f]", static_cast<double>(NowSeconds() - start));
    if (end == RunEnd::Stopped) {
      KAVRIN_LOG_ERROR("a line of the solver does not convert to a number");
      return KAVRIN_ERROR;
    }
    if (out.center && out.size && out.rotation_read) return KAVRIN_SUCCESS;
    KAVRIN_LOG_ERROR(end == RunEnd::TimedOut
                         ? "the solver timed out before it gave the field's centre, size and rotation"
                         : "the solver did not give the field's centre, size and rotation");
    return KAVRIN_ERROR;
  } catch (...) {
    OutputDebugPrintf(4, "KAVRIN|KAVSOLVE|KAVRINSolve|unexpected error");
    LogLastError(__FILE_NAME__, "KAVRINSolve", "unexpected error");
    return KAVRIN_ERROR;
  }
}

}  // extern "C"
