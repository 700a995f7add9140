/*
 * Carries out the program's system calls through a replaceable table of function pointers and
 * turns a failure into a SystemError holding the call's name and error number. Calls that signal
 * failure with a negative result and errno mainly go through one loop that repeats them on EINTR.
 * Calls that fail with a null pointer, return their error number directly, or must not be repeated
 * after an interruption are handled on their own. The table is shared by the whole process and
 * read at each call, so a replaced entry acts from the next call on, even inside a running retry
 * loop.
 */
#include "platform/system_call.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mevrak {

namespace {

// A constant expression, so that both tables below are filled before any code runs.
constexpr SystemCalls kRealCalls = {
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .poll = ::poll,
    .ioctl = [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .tcflush = ::tcflush,
    .tcdrain = ::tcdrain,
    .fsync = ::fsync,
    .fdatasync = ::fdatasync,
    .fchmod = ::fchmod,
    .mkostemp = ::mkostemp,
    .rename = ::rename,
    .exchange =
        [](const char* first, const char* second) {
          return ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
        },
    .unlink = ::unlink,
    .getcwd = ::getcwd,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .eventfd = ::eventfd,
    .timerfdCreate = ::timerfd_create,
    .timerfdSettime = ::timerfd_settime,
    .clockNanosleep = ::clock_nanosleep,
    .flock = ::flock,
    .ftruncate = ::ftruncate,
    .lseek = ::lseek,
    .lstat = ::lstat,
    .fstat = ::fstat,
    .geteuid = ::geteuid,
    .fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    .socket = ::socket,
    .bind = ::bind,
    .listen = ::listen,
    .accept4 = ::accept4,
    .connect = ::connect,
    .getsockname = ::getsockname,
    .getpeername = ::getpeername,
    .getsockopt = ::getsockopt,
    .shutdown = ::shutdown,
    // The C library has no wrapper of its own for these two.
    .capget = [](cap_user_header_t header,
                 cap_user_data_t data) { return static_cast<int>(::syscall(SYS_capget, header, data)); },
    .capset =
        [](cap_user_header_t header, const cap_user_data_t data) {
          return static_cast<int>(::syscall(SYS_capset, header, data));
        },
    .pthreadCreate = ::pthread_create,
    .pthreadSigmask = ::pthread_sigmask,
    .pthreadSetschedparam = ::pthread_setschedparam,
    .pthreadSetname = ::pthread_setname_np,
    .schedGetPriorityMin = ::sched_get_priority_min,
    .realpath = ::realpath,
    .getuid = ::getuid,
    .sigaction = ::sigaction,
    .raise = ::raise,
    .sigaltstack = ::sigaltstack,
    .isatty = ::isatty,
    .umask = ::umask,
    .clockGettime = ::clock_gettime,
    .pthreadJoin = ::pthread_join,
    .link = ::link,
    .mkdir = ::mkdir,
};

}  // namespace

// The header's extern declaration gives this const external linkage; without it the name would be
// local to this file. constinit makes a non-constant initialiser a build error.
constinit const SystemCalls realSystemCalls = kRealCalls;
constinit SystemCalls systemCalls = kRealCalls;

namespace sys {

namespace {

/// Makes the call again for as long as a signal interrupts it.
template <class Call>
auto retrying(const char* name, Call call) -> SystemResult<decltype(call())> {
  // errno is read only after a negative result, since a successful call may leave an old value
  // there. Whatever is passed in must bear being repeated with the same arguments.
  for (;;) {
    auto result = call();
    if (result >= 0) return result;
    if (errno != EINTR) return SystemError{name, errno};
  }
}

// For calls whose only news is whether they failed: the non-negative result is dropped. The call
// has to return int, as results of different value types do not convert into each other.
template <class Call>
SystemResult<void> retryingStatus(const char* name, Call call) {
  SystemResult<int> result = retrying(name, call);
  if (!result) return result.error();
  return {};
}

// The cast is reached only for results of 0 or more, so -1 cannot turn into a huge count. A 0 is
// passed on as success, which for a read is the end of the file.
template <class Call>
SystemResult<std::size_t> retryingCount(const char* name, Call call) {
  SystemResult<ssize_t> result = retrying(name, call);
  if (!result) return result.error();
  return static_cast<std::size_t>(result.value());
}

constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

// The monotonic clock is used so that setting the system time cannot move a deadline. Seconds are
// widened before the multiplication: 2 s and 5 ns give 2'000'000'005.
std::int64_t monotonicNanoseconds() {
  timespec now = clockTime(CLOCK_MONOTONIC);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

SystemResult<int> open(const char* path, int flags, mode_t mode) {
  return retrying("open", [&] { return systemCalls.open(path, flags, mode); });
}

// An interrupted close counts as done. Closing again could hit a descriptor that another thread
// has just been given under the same number.
SystemResult<void> close(int fd) {
  if (systemCalls.close(fd) != 0 && errno != EINTR) return SystemError{"close", errno};
  return {};
}

SystemResult<std::size_t> read(int fd, void* bytes, std::size_t size) {
  return retryingCount("read", [&] { return systemCalls.read(fd, bytes, size); });
}

SystemResult<std::size_t> write(int fd, const void* bytes, std::size_t size) {
  return retryingCount("write", [&] { return systemCalls.write(fd, bytes, size); });
}

SystemResult<void> writeAll(int fd, const void* bytes, std::size_t size, std::size_t* written) {
  const char* next = static_cast<const char*>(bytes);
  std::size_t done = 0;
  // Each way out passes through here, so `written` is filled on success as well as on failure.
  auto finish = [&](SystemResult<void> result) {
    if (written) *written = done;
    return result;
  };
  // `done` is the only progress kept: if 4 of 10 bytes are taken, the next round offers 6 bytes
  // from offset 4. A size of 0 succeeds without a system call.
  while (done < size) {
    SystemResult<std::size_t> wrote = write(fd, next + done, size - done);
    if (!wrote && (wrote.errorCode() == EAGAIN || wrote.errorCode() == EWOULDBLOCK)) {
      // The wait has no time limit. `revents` is not looked at, because the next write reports an
      // error or a hang-up itself.
      pollfd ready{fd, POLLOUT, 0};
      if (SystemResult<int> polled = sys::poll(&ready, 1, -1); !polled) return finish(polled.error());
      continue;
    }
    if (!wrote) return finish(wrote.error());
    // A write that takes nothing would never end the loop.
    if (wrote.value() == 0) return finish(SystemError{"write", EIO});
    done += wrote.value();
  }
  return finish({});
}

SystemResult<void> writeAll(int fd, std::string_view bytes) {
  return writeAll(fd, bytes.data(), bytes.size());
}

SystemResult<int> poll(pollfd* descriptors, nfds_t count, int timeoutMilliseconds) {
  // Only a positive timeout needs a deadline; 0 and negative values go unchanged into each retry.
  // The 64-bit constant makes the product 64-bit, so a long timeout does not overflow int.
  std::int64_t deadline =
      timeoutMilliseconds > 0 ? monotonicNanoseconds() + timeoutMilliseconds * kNanosecondsPerMillisecond : 0;
  for (;;) {
    int result = systemCalls.poll(descriptors, count, timeoutMilliseconds);
    if (result >= 0) return result;
    if (errno != EINTR) return SystemError{"poll", errno};
    if (timeoutMilliseconds > 0) {
      // What is left, rounded up so that the wait never ends before the deadline.
      std::int64_t left = deadline - monotonicNanoseconds();
      // With 2.3 ms left, (2'300'000 + 999'999) / 1'000'000 gives 3 ms. Once the deadline has
      // passed the timeout becomes 0, and the next poll only looks at the descriptors without
      // waiting.
      timeoutMilliseconds =
          left > 0 ? static_cast<int>((left + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond)
                   : 0;
    }
  }
}

// The failure keeps `name` as a pointer, not a copy, so it must outlive the result; a string
// literal does.
SystemResult<int> ioctl(const char* name, int fd, unsigned long request, void* argument) {
  return retrying(name, [&] { return systemCalls.ioctl(fd, request, argument); });
}

SystemResult<void> tcgetattr(int fd, termios& attributes) {
  return retryingStatus("tcgetattr", [&] { return systemCalls.tcgetattr(fd, &attributes); });
}

// TCSANOW applies the change at once, without waiting for pending output; call tcdrain first where
// that matters. The C library reports success if any of the requested changes was made, so a
// caller that needs them all has to read them back.
SystemResult<void> tcsetattr(int fd, const termios& attributes) {
  return retryingStatus("tcsetattr", [&] { return systemCalls.tcsetattr(fd, TCSANOW, &attributes); });
}

SystemResult<void> tcflush(int fd, int queue) {
  return retryingStatus("tcflush", [&] { return systemCalls.tcflush(fd, queue); });
}

SystemResult<void> tcdrain(int fd) {
  return retryingStatus("tcdrain", [&] { return systemCalls.tcdrain(fd); });
}

SystemResult<void> fsync(int fd) {
  return retryingStatus("fsync", [&] { return systemCalls.fsync(fd); });
}

// Unlike fsync, this may leave out metadata that is not needed to read the data back, such as the
// modification time.
SystemResult<void> fdatasync(int fd) {
  return retryingStatus("fdatasync", [&] { return systemCalls.fdatasync(fd); });
}

SystemResult<void> fchmod(int fd, mode_t mode) {
  return retryingStatus("fchmod", [&] { return systemCalls.fchmod(fd, mode); });
}

// `pattern` must be a writable array; on success it holds the name of the created file, and the
// caller owns the returned descriptor.
SystemResult<int> mkostemp(char* pattern, int flags) {
  // A try that was interrupted may have filled in the pattern already.
  std::string original(pattern);
  return retrying("mkostemp", [&] {
    // The terminator is not copied and need not be: the call changes only the six placeholder
    // characters before it.
    std::memcpy(pattern, original.data(), original.size());
    return systemCalls.mkostemp(pattern, flags);
  });
}

// An existing `to` is replaced in one step, where link would refuse.
SystemResult<void> rename(const char* from, const char* to) {
  return retryingStatus("rename", [&] { return systemCalls.rename(from, to); });
}

SystemResult<void> exchange(const char* first, const char* second) {
  return retryingStatus("renameat2", [&] { return systemCalls.exchange(first, second); });
}

SystemResult<void> unlink(const char* path) {
  return retryingStatus("unlink", [&] { return systemCalls.unlink(path); });
}

SystemResult<void> link(const char* from, const char* to) {
  return retryingStatus("link", [&] { return systemCalls.link(from, to); });
}

SystemResult<void> mkdir(const char* path, mode_t mode) {
  return retryingStatus("mkdir", [&] { return systemCalls.mkdir(path, mode); });
}

SystemResult<std::string> currentDirectory() {
  std::vector<char> buffer(256);
  for (;;) {
    if (systemCalls.getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE && errno != EINTR) return SystemError{"getcwd", errno};
    // ERANGE means the path did not fit, so the buffer grows from 256 to 512, 1024 and so on.
    // EINTR tries again at the same size.
    if (errno == ERANGE) buffer.resize(buffer.size() * 2);
  }
}

// Has its own loop because failure is a null pointer, which the sign test in `retrying` cannot
// express.
SystemResult<DIR*> opendir(const char* path) {
  for (;;) {
    if (DIR* directory = systemCalls.opendir(path)) return directory;
    if (errno != EINTR) return SystemError{"opendir", errno};
  }
}

// The entry belongs to the directory stream: a later readdir may overwrite it and closedir ends
// its life, so copy the name before either.
SystemResult<dirent*> readdir(DIR* directory) {
  // Null with errno untouched is the end of the directory.
  errno = 0;
  dirent* entry = systemCalls.readdir(directory);
  if (entry == nullptr && errno != 0) return SystemError{"readdir", errno};
  return entry;
}

// Not repeated on EINTR, since the stream must not be used again after closedir.
SystemResult<void> closedir(DIR* directory) {
  if (systemCalls.closedir(directory) != 0 && errno != EINTR) return SystemError{"closedir", errno};
  return {};
}

SystemResult<int> eventfd(unsigned initial, int flags) {
  return retrying("eventfd", [&] { return systemCalls.eventfd(initial, flags); });
}

SystemResult<int> timerfdCreate(int clock, int flags) {
  return retrying("timerfd_create", [&] { return systemCalls.timerfdCreate(clock, flags); });
}

SystemResult<void> timerfdSettime(int fd, int flags, const itimerspec& time) {
  return retryingStatus("timerfd_settime",
                        [&] { return systemCalls.timerfdSettime(fd, flags, &time, nullptr); });
}

SystemResult<void> sleepFor(timespec duration) {
  for (;;) {
    // Flags of 0 make the sleep relative, and an interruption writes the time left into the same
    // variable. A 5 s sleep interrupted after 2 s goes on with about 3 s.
    int result = systemCalls.clockNanosleep(CLOCK_MONOTONIC, 0, &duration, &duration);
    if (result == 0) return {};
    // The error number is the return value here; errno is not set.
    if (result != EINTR) return SystemError{"clock_nanosleep", result};
  }
}

SystemResult<void> flock(int fd, int operation) {
  return retryingStatus("flock", [&] { return systemCalls.flock(fd, operation); });
}

SystemResult<void> truncateAt(int fd, off_t length) {
  if (SystemResult<void> cut = retryingStatus("ftruncate", [&] { return systemCalls.ftruncate(fd, length); });
      !cut) {
    return cut;
  }
  // ftruncate leaves the file offset where it was. After a cut from 100 to 60 bytes, a write at
  // offset 100 would leave bytes 60 to 99 as zeros. If this seek fails, the file has already been
  // cut.
  SystemResult<off_t> moved = retrying("lseek", [&] { return systemCalls.lseek(fd, length, SEEK_SET); });
  if (!moved) return moved.error();
  return {};
}

SystemResult<struct stat> lstat(const char* path) {
  struct stat status {};
  SystemResult<void> got = retryingStatus("lstat", [&] { return systemCalls.lstat(path, &status); });
  if (!got) return got.error();
  return status;
}

uid_t effectiveUser() { return systemCalls.geteuid(); }

SystemResult<struct stat> fstat(int fd) {
  struct stat status {};
  SystemResult<void> got = retryingStatus("fstat", [&] { return systemCalls.fstat(fd, &status); });
  if (!got) return got.error();
  return status;
}

SystemResult<int> fcntl(int fd, int command, int argument) {
  return retrying("fcntl", [&] { return systemCalls.fcntl(fd, command, argument); });
}

SystemResult<int> socket(int domain, int type, int protocol) {
  return retrying("socket", [&] { return systemCalls.socket(domain, type, protocol); });
}

SystemResult<void> bind(int fd, const sockaddr* address, socklen_t length) {
  return retryingStatus("bind", [&] { return systemCalls.bind(fd, address, length); });
}

SystemResult<void> listen(int fd, int backlog) {
  return retryingStatus("listen", [&] { return systemCalls.listen(fd, backlog); });
}

// The peer's address is not asked for here; peerName gives it. `flags` sets up the new socket,
// which on Linux does not inherit O_NONBLOCK from the listening one.
SystemResult<int> accept(int fd, int flags) {
  return retrying("accept4", [&] { return systemCalls.accept4(fd, nullptr, nullptr, flags); });
}

SystemResult<void> connect(int fd, const sockaddr* address, socklen_t length) {
  // Interrupted, the connection goes on being made: it is not asked for again.
  if (systemCalls.connect(fd, address, length) == 0) return {};
  // EINTR is reported as EINPROGRESS so that the caller has one path for both: poll for POLLOUT,
  // then ask socketError.
  return SystemError{"connect", errno == EINTR ? EINPROGRESS : errno};
}

// sockaddr_storage has room for each address family. The length is not returned, so the caller
// goes by `ss_family`.
SystemResult<sockaddr_storage> socketName(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  SystemResult<int> named = retrying("getsockname", [&] {
    return systemCalls.getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  });
  if (!named) return named.error();
  return address;
}

// Fails with ENOTCONN while the socket has no peer.
SystemResult<sockaddr_storage> peerName(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  SystemResult<int> named = retrying("getpeername", [&] {
    return systemCalls.getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  });
  if (!named) return named.error();
  return address;
}

// Two errors are kept apart: a failed result means the question itself failed, while an ok result
// holds the socket's pending error. Reading SO_ERROR clears it, so keep the first answer.
SystemResult<int> socketError(int fd) {
  int code = 0;
  socklen_t length = sizeof code;
  SystemResult<int> asked = retrying(
      "getsockopt", [&] { return systemCalls.getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length); });
  if (!asked) return asked.error();
  return code;
}

SystemResult<void> shutdown(int fd, int how) {
  return retryingStatus("shutdown", [&] { return systemCalls.shutdown(fd, how); });
}

SystemResult<CapabilitySets> capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface splits each set over two 32-bit words and the kernel fills both
  // elements, so the array must have this length. The 0 in the header means the calling thread.
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (systemCalls.capget(&header, data) != 0) return SystemError{"capget", errno};
  // `high` is widened before the shift, as shifting a 32-bit value by 32 is undefined. Capability
  // 38 is bit 6 of the high word and ends up as bit 38.
  auto both = [](std::uint32_t low, std::uint32_t high) { return std::uint64_t{high} << 32 | low; };
  return CapabilitySets{both(data[0].effective, data[1].effective),
                        both(data[0].permitted, data[1].permitted),
                        both(data[0].inheritable, data[1].inheritable)};
}

// Giving capabilities up needs no privilege, but with the permitted set empty capset cannot bring
// them back. Threads already running keep theirs, so call this before starting threads that should
// have none.
SystemResult<void> dropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (systemCalls.capset(&header, none) != 0) return SystemError{"capset", errno};
  return {};
}

// `argument` reaches the thread as a bare pointer, so what it points at must live until the thread
// is done with it.
SystemResult<pthread_t> startThread(const pthread_attr_t& attributes, void* (*start)(void*), void* argument) {
  pthread_t thread{};
  int made = systemCalls.pthreadCreate(&thread, &attributes, start, argument);
  if (made != 0) return SystemError{"pthread_create", made};
  return thread;
}

// Passing the returned mask back with SIG_SETMASK restores it. A new thread inherits its creator's
// mask, so signals it must not take are blocked before startThread.
SystemResult<sigset_t> setSignalMask(int how, const sigset_t& signals) {
  sigset_t before;
  sigemptyset(&before);
  int changed = systemCalls.pthreadSigmask(how, &signals, &before);
  if (changed != 0) return SystemError{"pthread_sigmask", changed};
  return before;
}

// A longer name is refused with ERANGE, not shortened.
SystemResult<void> nameThread(pthread_t thread, const char* name) {
  int named = systemCalls.pthreadSetname(thread, name);
  if (named != 0) return SystemError{"pthread_setname_np", named};
  return {};
}

// SCHED_OTHER accepts only priority 0; for a real-time policy, lowestPriority gives a valid value.
SystemResult<void> setThreadPolicy(pthread_t thread, int policy, int priority) {
  sched_param parameters{};
  parameters.sched_priority = priority;
  int set = systemCalls.pthreadSetschedparam(thread, policy, &parameters);
  if (set != 0) return SystemError{"pthread_setschedparam", set};
  return {};
}

SystemResult<int> lowestPriority(int policy) {
  int lowest = systemCalls.schedGetPriorityMin(policy);
  // 0 is a valid answer, as for SCHED_OTHER; only a negative one is a failure.
  if (lowest < 0) return SystemError{"sched_get_priority_min", errno};
  return lowest;
}

// Differs from effectiveUser when the program runs set-user-ID.
uid_t userId() { return systemCalls.getuid(); }

SystemResult<std::string> canonicalPath(const char* path) {
  // Given a null buffer, realpath allocates the result with malloc, hence the copy and the free
  // below. Every part of the path must exist: a dangling link fails with ENOENT.
  char* resolved = systemCalls.realpath(path, nullptr);
  if (resolved == nullptr) return SystemError{"realpath", errno};
  std::string canonical(resolved);
  std::free(resolved);
  return canonical;
}

SystemResult<void> setSignalAction(int signal, const struct sigaction& action, struct sigaction* before) {
  if (systemCalls.sigaction(signal, &action, before) != 0) return SystemError{"sigaction", errno};
  return {};
}

SystemResult<void> raiseSignal(int signal) {
  if (systemCalls.raise(signal) != 0) return SystemError{"raise", errno};
  return {};
}

// The setting belongs to the calling thread, and its memory must stay valid while set. Only
// handlers installed with SA_ONSTACK use it.
SystemResult<void> setSignalStack(const stack_t& stack) {
  if (systemCalls.sigaltstack(&stack, nullptr) != 0) return SystemError{"sigaltstack", errno};
  return {};
}

bool isTerminal(int fd) { return systemCalls.isatty(fd) == 1; }

mode_t creationMask() {
  // umask hands out the old mask only in exchange for a new one. The mask belongs to the whole
  // process and is 0 until the next line restores it.
  mode_t mask = systemCalls.umask(0);
  systemCalls.umask(mask);
  return mask;
}

timespec clockTime(clockid_t clock) {
  timespec now{};
  systemCalls.clockGettime(clock, &now);
  return now;
}

// The thread's return value is dropped. A thread can be joined once, and only if it is not
// detached.
SystemResult<void> joinThread(pthread_t thread) {
  int joined = systemCalls.pthreadJoin(thread, nullptr);
  if (joined != 0) return SystemError{"pthread_join", joined};
  return {};
}

}  // namespace sys
}  // namespace mevrak
