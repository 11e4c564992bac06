// Measures one run of a GLUT program the way its user would notice it, from
// outside the process: it starts the program on the given X display with the
// swap_stamp library preloaded, which logs the time of every buffer swap, and
// reads /proc for the rest.  In order:
//
//   startup_ms      from just before the fork to the return of the first swap
//   idle_cpu_ms     CPU time (user + system, all threads) in the 3 s after
//                   the first frame, in whole clock ticks
//   idle_frames     swaps in those 3 s
//   key_frames      swaps per key, keys typed one at a time
//   burst_frames    swaps per key, keys typed in one burst (GLUT may draw
//                   once for the lot, never more than once for each)
//   rss_kib         peak resident memory (VmHWM) at the window's 300x300
//   resize_ms       from the request to resize the window to 2048x2048 to
//                   the return of the next swap, which shows the new picture
//   resized_rss_kib peak resident memory after the resize
//
// and then types Escape, which must end the program with status 1.  Prints
// one line of name=value pairs; exits 0, or 1 with a message on standard
// error when the program did not behave (no frame, no window, wrong ending).
//
// Usage: bench_driver DISPLAY PROGRAM SWAP_STAMP_LIBRARY [PROGRAM_STDOUT]
// BENCH_PRELOAD in the environment names further libraries to preload.
#include "x_harness/child_process.h"
#include "x_harness/deadline.h"
#include "x_harness/x_display.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr long long ns_per_ms = 1000000;
constexpr long long idle_ns = 3000 * ns_per_ms;
constexpr int single_keys = 5;
constexpr int burst_keys = 10;
constexpr int resized_size = 2048;

long long now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void sleep_ms(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what); }

// The swap times that the preloaded library has logged so far.
std::vector<long long> read_swaps(const std::string &path)
{
    std::ifstream file(path);
    std::vector<long long> swaps;
    for (long long stamp; file >> stamp;)
        swaps.push_back(stamp);
    return swaps;
}

// Waits up to `timeout_ms` for more than `count` swaps; returns all of them.
std::vector<long long> wait_for_swaps(const std::string &path, std::size_t count,
                                      x_harness::ChildProcess &program, long long timeout_ms)
{
    const auto deadline = x_harness::deadline_after(timeout_ms / 1000.0);
    for (;;) {
        std::vector<long long> swaps = read_swaps(path);
        if (swaps.size() > count || std::chrono::steady_clock::now() > deadline)
            return swaps;
        if (!program.running())
            fail("the program ended while a frame was awaited");
        sleep_ms(1);
    }
}

// Waits until no swap has come for `quiet_ms`, or 2 s at most for a program
// that never stops drawing; returns the count.
std::size_t settled_swaps(const std::string &path, long long quiet_ms)
{
    const auto deadline = x_harness::deadline_after(2.0);
    std::size_t count = read_swaps(path).size();
    long long last_change = now_ns();
    while (now_ns() - last_change < quiet_ms * ns_per_ms &&
           std::chrono::steady_clock::now() < deadline) {
        sleep_ms(10);
        const std::size_t now = read_swaps(path).size();
        if (now != count)
            last_change = now_ns();
        count = now;
    }
    return count;
}

long peak_rss_kib(const x_harness::ChildProcess &program)
{
    const auto peak = program.peak_resident_kib();
    if (!peak)
        fail("cannot read the program's peak memory");
    return *peak;
}

std::string measure(const std::string &display_name, const std::string &program_path,
                    const std::string &swap_stamp_library, const std::string &program_stdout)
{
    char swap_path[] = "/tmp/bench-swaps-XXXXXX";
    const int fd = mkstemp(swap_path);
    if (fd < 0)
        fail("cannot create the swap log");
    close(fd);
    struct Remove {
        const char *path;
        ~Remove() { unlink(path); }
    } remove_log{swap_path};

    const auto display = x_harness::open_display(display_name);
    if (!display)
        fail("cannot open display " + display_name);

    // Libraries named in BENCH_PRELOAD go into the program too, for variant
    // runs; the swap log must see every swap, so it comes first.
    const char *more = std::getenv("BENCH_PRELOAD");
    const std::string preload = x_harness::preload_list({swap_stamp_library, more ? more : ""});

    x_harness::LaunchOptions options;
    options.path = program_path;
    options.environment = {{"DISPLAY", display_name},
                           {"LD_PRELOAD", preload},
                           {"SWAP_STAMP_FILE", swap_path}};
    options.stdout_path = program_stdout;
    const long long started = now_ns();
    x_harness::ChildProcess program(options);
    if (!program.started())
        fail("cannot start " + program_path);

    std::vector<long long> swaps = wait_for_swaps(swap_path, 0, program, 20000);
    if (swaps.empty())
        fail("no frame within 20 s");
    const long long first_frame = swaps.front();
    const auto idle_start_cpu = program.cpu_seconds();
    sleep_ms((first_frame + idle_ns - now_ns()) / ns_per_ms);
    const auto idle_end_cpu = program.cpu_seconds();
    if (!idle_start_cpu || !idle_end_cpu)
        fail("cannot read the program's CPU time");
    const double idle_cpu_ms = (*idle_end_cpu - *idle_start_cpu) * 1000.0;
    long idle_frames = 0;
    for (long long stamp : read_swaps(swap_path))
        idle_frames += stamp > first_frame && stamp <= first_frame + idle_ns;

    const auto window = x_harness::find_window(display.get(), x_harness::program_window_title, 5.0);
    if (!window)
        fail("no window titled \"" + std::string(x_harness::program_window_title) + "\"");

    std::size_t before = settled_swaps(swap_path, 100);
    for (int i = 0; i < single_keys; ++i) {
        const std::size_t count = read_swaps(swap_path).size();
        if (!x_harness::send_key(display.get(), *window, "a"))
            fail("cannot type into the window");
        wait_for_swaps(swap_path, count, program, 1000);
    }
    std::size_t after = settled_swaps(swap_path, 100);
    const double key_frames = double(after - before) / single_keys;

    before = after;
    for (int i = 0; i < burst_keys; ++i)
        if (!x_harness::send_key(display.get(), *window, "a"))
            fail("cannot type into the window");
    after = settled_swaps(swap_path, 200);
    const double burst_frames = double(after - before) / burst_keys;

    const long rss = peak_rss_kib(program);

    const std::size_t before_resize = read_swaps(swap_path).size();
    const long long resize_requested = now_ns();
    if (!x_harness::resize_window(display.get(), *window, resized_size, resized_size))
        fail("cannot resize the window");
    swaps = wait_for_swaps(swap_path, before_resize, program, 10000);
    if (swaps.size() <= before_resize)
        fail("no frame within 10 s of the resize");
    const long long resize_ns = swaps[before_resize] - resize_requested;
    settled_swaps(swap_path, 100);
    const long resized_rss = peak_rss_kib(program);

    x_harness::send_key(display.get(), *window, "Escape");
    const auto ending = program.wait_for_end(10.0);
    if (!ending)
        fail("the program was still running 10 s after Escape");
    if (!ending->exited_with(1))
        fail("Escape ended the program with " + x_harness::describe_ending(*ending) +
             ", not exit status 1");

    char line[512];
    std::snprintf(line, sizeof line,
                  "startup_ms=%.1f idle_cpu_ms=%.0f idle_frames=%ld key_frames=%.2f "
                  "burst_frames=%.2f rss_kib=%ld resize_ms=%.1f resized_rss_kib=%ld",
                  double(first_frame - started) / ns_per_ms, idle_cpu_ms, idle_frames,
                  key_frames, burst_frames, rss, double(resize_ns) / ns_per_ms, resized_rss);
    return line;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr,
                     "usage: %s DISPLAY PROGRAM SWAP_STAMP_LIBRARY [PROGRAM_STDOUT]\n", argv[0]);
        return 2;
    }
    try {
        std::puts(measure(argv[1], argv[2], argv[3], argc == 5 ? argv[4] : "").c_str());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], error.what());
        return 1;
    }
    return 0;
}
