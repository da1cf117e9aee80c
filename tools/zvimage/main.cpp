// The zvimage program: connects the process's standard streams to the tool's console and runs
// the command line.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "tools/zvimage/console.h"
#include "tools/zvimage/output.h"
#include "tools/zvimage/zvimage.h"

int main(int argc, char** argv) {
  using namespace zelvaro;
  // A closed pipe on standard output ends the program with a write error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // An interrupted write leaves no temporary file behind (and the old file as it was).
  ZVInstallOutputSignalCleanup();
  TZVFdStream in(STDIN_FILENO), out(STDOUT_FILENO), err(STDERR_FILENO);
  TZVImageConsole console;
  console.In = &in;
  console.Out = &out;
  console.Err = &err;
  console.OutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  console.ErrIsTerminal = ::isatty(STDERR_FILENO) == 1;
  winsize ws{};
  if (console.ErrIsTerminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    console.TerminalColumns = ws.ws_col;
  const auto start = std::chrono::steady_clock::now();
  console.Clock = [start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = ZVImageMain(args, console);
  // Some file systems report a failed write only when the file is closed.
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR && !console.OutFailed) {
    const std::string text = std::string("zvimage: cannot write standard output: ") + std::strerror(errno) + "\n";
    err.WriteString(text);
    if (status == kZVImageExitOK) status = kZVImageExitFailed;
  }
  return status;
}
