#pragma once

// Every system call of the program goes through here: retried while a signal interrupts it, its failure kept
// as the call's name and errno for the message.

#include <dirent.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace mevrak {

/// A refused system call: its name and its errno.
struct SystemError {
  const char* call = nullptr;
  int code = 0;
};

/// The value of a system call, or its failure. Allocates nothing of its own, so it serves in a signal handler
/// too.
template <class Value>
class SystemResult {
 public:
  SystemResult(Value value) : value_(std::move(value)) {}
  SystemResult(SystemError error) : error_(error) {}

  bool ok() const { return error_.call == nullptr; }
  explicit operator bool() const { return ok(); }
  /// Meaningful only when ok.
  const Value& value() const { return value_; }
  const SystemError& error() const { return error_; }
  /// The errno of the failure; 0 when ok.
  int errorCode() const { return error_.code; }

 private:
  Value value_{};
  SystemError error_;
};

template <>
class SystemResult<void> {
 public:
  SystemResult() = default;
  SystemResult(SystemError error) : error_(error) {}

  bool ok() const { return error_.call == nullptr; }
  explicit operator bool() const { return ok(); }
  const SystemError& error() const { return error_; }
  int errorCode() const { return error_.code; }

 private:
  SystemError error_;
};

/// The calls the layer makes, through pointers so that tests can put failures in their way. Each entry has
/// the real call's meaning: -1 and errno on failure (clock_nanosleep returns its error number).
struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* bytes, std::size_t size);
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  int (*poll)(pollfd* descriptors, nfds_t count, int timeoutMilliseconds);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*tcgetattr)(int fd, termios* attributes);
  int (*tcsetattr)(int fd, int when, const termios* attributes);
  int (*tcflush)(int fd, int queue);
  int (*tcdrain)(int fd);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*mkostemp)(char* pattern, int flags);
  int (*rename)(const char* from, const char* to);
  /// renameat2 with RENAME_EXCHANGE, both paths from the working directory.
  int (*exchange)(const char* first, const char* second);
  int (*unlink)(const char* path);
  char* (*getcwd)(char* buffer, std::size_t size);
  DIR* (*opendir)(const char* path);
  dirent* (*readdir)(DIR* directory);
  int (*closedir)(DIR* directory);
  int (*eventfd)(unsigned initial, int flags);
  int (*timerfdCreate)(int clock, int flags);
  int (*timerfdSettime)(int fd, int flags, const itimerspec* time, itimerspec* old);
  int (*clockNanosleep)(clockid_t clock, int flags, const timespec* duration, timespec* left);
  int (*flock)(int fd, int operation);
  int (*ftruncate)(int fd, off_t length);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*lstat)(const char* path, struct stat* status);
  int (*fstat)(int fd, struct stat* status);
  uid_t (*geteuid)();
  int (*fcntl)(int fd, int command, int argument);
  int (*socket)(int domain, int type, int protocol);
  int (*bind)(int fd, const sockaddr* address, socklen_t length);
  int (*listen)(int fd, int backlog);
  int (*accept4)(int fd, sockaddr* address, socklen_t* length, int flags);
  int (*connect)(int fd, const sockaddr* address, socklen_t length);
  int (*getsockname)(int fd, sockaddr* address, socklen_t* length);
  int (*getpeername)(int fd, sockaddr* address, socklen_t* length);
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);
  int (*shutdown)(int fd, int how);
  int (*capget)(cap_user_header_t header, cap_user_data_t data);
  int (*capset)(cap_user_header_t header, const cap_user_data_t data);
  // The thread calls return their error number, as the C library's do.
  int (*pthreadCreate)(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                       void* argument);
  int (*pthreadSigmask)(int how, const sigset_t* set, sigset_t* before);
  int (*pthreadSetschedparam)(pthread_t thread, int policy, const sched_param* priority);
  int (*pthreadSetname)(pthread_t thread, const char* name);
  int (*schedGetPriorityMin)(int policy);
  char* (*realpath)(const char* path, char* resolved);
  uid_t (*getuid)();
  int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* before);
  int (*raise)(int signal);
  int (*sigaltstack)(const stack_t* stack, stack_t* before);
  int (*isatty)(int fd);
  mode_t (*umask)(mode_t mask);
  int (*clockGettime)(clockid_t clock, timespec* time);
  int (*pthreadJoin)(pthread_t thread, void** result);
  int (*link)(const char* from, const char* to);
  int (*mkdir)(const char* path, mode_t mode);
};

/// The table in use: the real calls, unless a test has put its own in.
extern SystemCalls systemCalls;
/// The real calls, for putting them back.
extern const SystemCalls realSystemCalls;

namespace sys {

SystemResult<int> open(const char* path, int flags, mode_t mode = 0);
/// Not retried: on Linux the descriptor is gone even when close is interrupted.
SystemResult<void> close(int fd);
SystemResult<std::size_t> read(int fd, void* bytes, std::size_t size);
/// Writes some of the bytes; a short write is no failure.
SystemResult<std::size_t> write(int fd, const void* bytes, std::size_t size);
/// Writes every byte, a part at a time, waiting while the descriptor is not ready (EAGAIN). On a failure
/// `written`, when given, counts the bytes that went out before it. Async-signal-safe.
SystemResult<void> writeAll(int fd, const void* bytes, std::size_t size, std::size_t* written = nullptr);
SystemResult<void> writeAll(int fd, std::string_view bytes);
/// poll(); a bounded wait keeps its deadline across interruptions, -1 waits without end. The number of ready
/// descriptors.
SystemResult<int> poll(pollfd* descriptors, nfds_t count, int timeoutMilliseconds);
/// `name` names the request in a failure ("ioctl TIOCMGET").
SystemResult<int> ioctl(const char* name, int fd, unsigned long request, void* argument = nullptr);
SystemResult<void> tcgetattr(int fd, termios& attributes);
/// Async-signal-safe.
SystemResult<void> tcsetattr(int fd, const termios& attributes);
SystemResult<void> tcflush(int fd, int queue);
/// Waits until every byte written has left the port.
SystemResult<void> tcdrain(int fd);
SystemResult<void> fsync(int fd);
SystemResult<void> fdatasync(int fd);
SystemResult<void> fchmod(int fd, mode_t mode);
/// Replaces the XXXXXX at the end of `pattern` and creates that file.
SystemResult<int> mkostemp(char* pattern, int flags);
SystemResult<void> rename(const char* from, const char* to);
/// Swaps what the two names stand for, in one step; both must exist.
SystemResult<void> exchange(const char* first, const char* second);
SystemResult<void> unlink(const char* path);
/// A second name for a file; an existing `to` is never replaced (EEXIST).
SystemResult<void> link(const char* from, const char* to);
SystemResult<void> mkdir(const char* path, mode_t mode);
/// The current directory (getcwd), however long.
SystemResult<std::string> currentDirectory();
SystemResult<DIR*> opendir(const char* path);
/// The next entry; null at the end.
SystemResult<dirent*> readdir(DIR* directory);
SystemResult<void> closedir(DIR* directory);
SystemResult<int> eventfd(unsigned initial, int flags);
SystemResult<int> timerfdCreate(int clock, int flags);
SystemResult<void> timerfdSettime(int fd, int flags, const itimerspec& time);
/// Sleeps the whole `duration` on CLOCK_MONOTONIC, interruptions included.
SystemResult<void> sleepFor(timespec duration);
/// flock(); with LOCK_NB a lock held elsewhere fails with EWOULDBLOCK.
SystemResult<void> flock(int fd, int operation);
/// Cuts the file to `length` bytes and puts the write position there.
SystemResult<void> truncateAt(int fd, off_t length);
/// lstat(): a link itself, not its target.
SystemResult<struct stat> lstat(const char* path);
SystemResult<struct stat> fstat(int fd);
/// The user the program acts as (geteuid(), which cannot fail).
uid_t effectiveUser();
/// fcntl() with an integer argument (F_GETFL, F_SETFL, F_GETFD).
SystemResult<int> fcntl(int fd, int command, int argument = 0);

SystemResult<int> socket(int domain, int type, int protocol);
SystemResult<void> bind(int fd, const sockaddr* address, socklen_t length);
SystemResult<void> listen(int fd, int backlog);
/// A connection taken from a listening socket; EAGAIN when none waits.
SystemResult<int> accept(int fd, int flags);
/// connect(); on a non-blocking socket EINPROGRESS while it is under way (`socketError` then tells how it
/// ended).
SystemResult<void> connect(int fd, const sockaddr* address, socklen_t length);
/// The socket's own address and its peer's, IPv4 or IPv6.
SystemResult<sockaddr_storage> socketName(int fd);
SystemResult<sockaddr_storage> peerName(int fd);
/// SO_ERROR: how a non-blocking connect ended, 0 when it succeeded.
SystemResult<int> socketError(int fd);
SystemResult<void> shutdown(int fd, int how);

/// The calling thread's capability sets, one bit a capability.
struct CapabilitySets {
  std::uint64_t effective = 0;
  std::uint64_t permitted = 0;
  std::uint64_t inheritable = 0;
};
SystemResult<CapabilitySets> capabilities();
/// Empties the calling thread's effective, permitted and inheritable sets; the threads it starts later hold
/// none either.
SystemResult<void> dropCapabilities();

/// Starts a thread (pthread_create) made as `attributes` say.
SystemResult<pthread_t> startThread(const pthread_attr_t& attributes, void* (*start)(void*), void* argument);
/// Changes the calling thread's signal mask (pthread_sigmask); the mask before.
SystemResult<sigset_t> setSignalMask(int how, const sigset_t& signals);
/// The name a thread shows in ps and /proc (at most 15 bytes).
SystemResult<void> nameThread(pthread_t thread, const char* name);
/// A thread's scheduling policy and priority (pthread_setschedparam): a real-time policy is refused (EPERM)
/// without the privilege, giving one up never is.
SystemResult<void> setThreadPolicy(pthread_t thread, int policy, int priority);
/// The lowest priority of `policy` (sched_get_priority_min).
SystemResult<int> lowestPriority(int policy);
/// The real user of the process; never fails.
uid_t userId();
/// The path with every link, "." and ".." resolved (realpath).
SystemResult<std::string> canonicalPath(const char* path);

/// How `signal` is taken from now on (sigaction); `before`, when given, gets the way it was taken.
/// Async-signal-safe.
SystemResult<void> setSignalAction(int signal, const struct sigaction& action,
                                   struct sigaction* before = nullptr);
/// Sends `signal` to the calling thread (raise). Async-signal-safe.
SystemResult<void> raiseSignal(int signal);
/// The stack the handlers that ask for it run on (sigaltstack).
SystemResult<void> setSignalStack(const stack_t& stack);
/// Whether `fd` is a terminal (isatty); a descriptor that is not open is none.
bool isTerminal(int fd);
/// The process's file-creation mask (umask), read by setting it and putting it back.
mode_t creationMask();
/// The time of `clock` (clock_gettime), which cannot fail for a clock the system has. Async-signal-safe.
timespec clockTime(clockid_t clock);
/// Waits for a thread started by startThread to end (pthread_join).
SystemResult<void> joinThread(pthread_t thread);

}  // namespace sys
}  // namespace mevrak
