// The graph of a results file of many readings (1,000,000 unless told) in the terminal against the same graph
// as a PNG, in one run: the real mevrak -O with its standard output on a pseudo-terminal (whose far end this
// bench reads, answering the cursor query as a terminal does), for each form of picture, and beside them the
// encoding of one frame alone (the terminal display in this process drawing a frame onto a pseudo-terminal).
// Prints the wall time (the best of five runs) and the bytes the terminal received.
//
//   terminal_bench [READINGS]

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "graph/graphics_screen.h"
#include "platform/display/terminal_display.h"

namespace {

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// Reads the far end of a pseudo-terminal until it closes, answering each cursor query.
class TerminalEnd {
 public:
  explicit TerminalEnd(int master) : master_(master), reader_([this] { read(); }) {}
  ~TerminalEnd() {
    stop_ = true;
    reader_.join();
  }
  std::size_t received() const { return received_; }

 private:
  void read() {
    std::string tail;
    while (!stop_) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char buffer[65536];
      ssize_t count = ::read(master_, buffer, sizeof buffer);
      if (count <= 0) {
        if (count < 0 && errno == EIO) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      received_ += static_cast<std::size_t>(count);
      tail = tail.substr(tail.size() > 8 ? tail.size() - 8 : 0) +
             std::string(buffer, static_cast<std::size_t>(count));
      if (tail.find("\x1b[6n") != std::string::npos) {
        ssize_t written = write(master_, "\x1b[1;1R", 6);
        (void)written;
        tail.clear();
      }
    }
  }

  int master_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> received_{0};
  std::thread reader_;
};

struct Measure {
  double seconds = std::numeric_limits<double>::infinity();
  std::size_t bytes = 0;
  bool ok = true;
};

/// One run of mevrak -O with standard output on a fresh pseudo-terminal of 100 by 40 cells of 8 by 16 pixels
/// and standard input on /dev/null, so the graph ends once it is shown.
Measure runOnTerminal(const std::string& directory, const std::string& display) {
  int master = -1;
  int slave = -1;
  winsize size{40, 100, 800, 640};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return {0, 0, false};
  Measure measure;
  {
    TerminalEnd end(master);
    double started = monotonicSeconds();
    pid_t child = fork();
    if (child == 0) {
      setsid();
      if (chdir(directory.c_str()) != 0) _exit(127);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      setenv("MEVRAK_DISPLAY", display.c_str(), 1);
      setenv("TERM", "xterm", 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      execl(MEVRAK_BINARY, MEVRAK_BINARY, "-O", "-FGRAPH.TXT", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(slave);
    int status = 0;
    waitpid(child, &status, 0);
    measure.seconds = monotonicSeconds() - started;
    measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    measure.bytes = end.received();
  }
  close(master);
  return measure;
}

Measure best(const std::string& directory, const std::string& display) {
  Measure fastest;
  for (int run = 0; run < 5; ++run) {
    Measure one = runOnTerminal(directory, display);
    fastest.ok = fastest.ok && one.ok;
    if (one.seconds < fastest.seconds) fastest = {one.seconds, one.bytes, fastest.ok};
  }
  return fastest;
}

/// The terminal display in this process: the time of drawing one graph-like frame in `form`.
Measure encodeOneFrame(mevrak::PictureForm form) {
  int master = -1;
  int slave = -1;
  winsize size{40, 100, 800, 640};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return {0, 0, false};
  mevrak::GraphicsScreen screen;
  screen.switchOn();
  screen.setViewport({1, 1}, {540, 380}, mevrak::colour::none, mevrak::colour::lightGrey);
  screen.moveTo({1, 190});
  for (int x = 1; x <= 540; ++x)
    screen.drawSolidLine(screen.currentPoint(), {x, 190 - static_cast<int>(150 * std::sin(x / 40.0))});
  for (int column = 1; column <= 80; ++column)
    screen.drawCell(27, column, static_cast<unsigned char>('A' + column % 26));
  Measure fastest;
  {
    TerminalEnd end(master);
    for (int run = 0; run < 5; ++run) {
      mevrak::TerminalDisplay display({slave, -1}, form, [](std::string_view) {});
      if (!display.show()) return {0, 0, false};
      double started = monotonicSeconds();
      display.present(screen);
      fastest.seconds = std::min(fastest.seconds, monotonicSeconds() - started);
      display.hide();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fastest.bytes = end.received() / 5;
  }
  close(slave);
  close(master);
  return fastest;
}

}  // namespace

int main(int argc, char** argv) {
  long readings = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::string directory =
      std::filesystem::temp_directory_path() / ("mevrak-terminal-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  {
    std::FILE* file = std::fopen((directory + "/GRAPH.TXT").c_str(), "wb");
    std::fprintf(
        file,
        "\"0.96\",\"TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05\"\r\n"
        "\"12-22-2026\",\"09:30:15\",\"12-23-2026\",\"09:30:15\"\r\n%ld,1\r\n"
        "   1.0000,   3.0000,   5.0000\r\n\":DMM:FUNCTION DCV\"\r\nReserved1\r\nReserved2\r\nReserved3\r\n",
        readings);
    for (long i = 0; i < readings; ++i) std::fprintf(file, "%9.4f\r\n", 3 + 2 * std::sin(i * 0.0001));
    std::fclose(file);
  }
  std::printf("%ld readings; the terminal 100 by 40 cells of 8 by 16 pixels\n", readings);
  std::printf("| drawn to | seconds | bytes to the terminal |\n|---|---|---|\n");
  Measure png = best(directory, "png:" + directory + "/graph.png");
  std::printf("| PNG | %.4f | %zu |\n", png.seconds, png.bytes);
  const std::pair<const char*, mevrak::PictureForm> forms[] = {{"symbols", mevrak::PictureForm::symbols},
                                                               {"sixel", mevrak::PictureForm::sixel},
                                                               {"kitty", mevrak::PictureForm::kitty},
                                                               {"iterm", mevrak::PictureForm::iterm}};
  bool ok = png.ok;
  for (const auto& [name, form] : forms) {
    Measure shown = best(directory, std::string("terminal:") + name);
    Measure encoded = encodeOneFrame(form);
    ok = ok && shown.ok && encoded.ok;
    std::printf("| terminal:%s | %.4f | %zu |\n", name, shown.seconds, shown.bytes);
    std::printf("| one frame encoded, %s | %.4f | %zu |\n", name, encoded.seconds, encoded.bytes);
    std::printf("| terminal:%s against PNG + one frame | %+.4f | |\n", name,
                shown.seconds - (png.seconds + encoded.seconds));
  }
  std::filesystem::remove_all(directory);
  if (!ok) std::fprintf(stderr, "a run failed\n");
  return ok ? 0 : 1;
}
