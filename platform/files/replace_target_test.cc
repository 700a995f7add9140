/*
 * Builds nodes of several kinds in a temporary directory and compares the whole refusal text for
 * each, beside a missing name and a regular file, which must give none.
 */
#include "platform/files/replace_target.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/test_kit.h"

namespace mevrak {
namespace {

struct TargetCase {
  const char* name;
  std::string refusal;  ///< behind the path
};

TEST(ReplaceTargetTest, OnlyNothingOrARegularFileMayBeReplaced) {
  TemporaryDirectory directory(TemporaryDirectory::Enter::no);
  std::ofstream(directory / "regular") << "x";
  ASSERT_EQ(::mkdir((directory / "directory").c_str(), 0700), 0);
  // The link points at a regular file, so following it would give an empty refusal; the case
  // passes only if the link itself is judged.
  ASSERT_EQ(::symlink((directory / "regular").c_str(), (directory / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = directory / "socket";
  // The strict comparison leaves room in the fixed array for the terminating zero that strcpy
  // adds.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding alone creates the socket's node in the directory; nothing has to listen or connect.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A device node of its own, like /dev/null (1, 3), never the system's.
  bool device = ::mknod((directory / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  const TargetCase cases[] = {
      {"missing", ""},
      {"regular", ""},
      {"directory", " is a directory, not a regular file"},
      {"link", " is a symbolic link, not a regular file"},
      {"fifo", " is a FIFO, not a regular file"},
      {"socket", " is a socket, not a regular file"},
      {"device", " is a device, not a regular file"},
  };
  for (const TargetCase& c : cases) {
    if (std::string(c.name) == "device" && !device) continue;
    SCOPED_TRACE(c.name);
    std::string path = directory / c.name;
    EXPECT_EQ(replaceRefusal(path), c.refusal.empty() ? "" : path + c.refusal);
  }
  ::close(listener);
  // Skipped only after the loop, so the other cases have been checked by then.
  if (!device) GTEST_SKIP() << "mknod refused: no device node case";
}

}  // namespace
}  // namespace mevrak
