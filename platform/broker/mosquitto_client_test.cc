#include "platform/broker/mosquitto_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace mevrak {
namespace {

using namespace std::chrono_literals;

std::set<int> threadIds() {
  std::set<int> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(std::stoi(entry.path().filename().string()));
  }
  return ids;
}

/// The logging run's main thread may hold a real-time priority; the client's threads, its hand-over and the
/// library's network thread, never do.
TEST(MosquittoClientTest, ThreadsRunAtOrdinaryPriorityUnderARealTimeStarter) {
  sched_param realTime{};
  realTime.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) != 0) {
    GTEST_SKIP() << "no privilege for a real-time priority here";
  }
  // A listener that never answers: the connection gets under way, so the library's thread starts, and no
  // broker is needed.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::set<int> before = threadIds();
  {
    BrokerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = ntohs(address.sin_port);
    settings.topic = "lab/test";
    PublishQueue queue(10, 2);
    MosquittoClient client(settings, queue, {.topic = "lab/test/run", .payload = "{}", .retained = true});
    client.start();
    std::set<int> started;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (started.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      started.clear();
      for (int id : threadIds()) {
        if (!before.count(id)) started.insert(id);
      }
    }
    ASSERT_EQ(started.size(), 2u) << "the hand-over and the library's thread";
    // The hand-over drops its priority first thing; give it the moment.
    deadline = std::chrono::steady_clock::now() + 10s;
    auto allOrdinary = [&] {
      for (int id : started) {
        if (sched_getscheduler(id) != SCHED_OTHER) return false;
      }
      return true;
    };
    while (!allOrdinary() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    for (int id : started) EXPECT_EQ(sched_getscheduler(id), SCHED_OTHER) << "thread " << id;
    client.stop();
  }
  ::close(listener);
  sched_param ordinary{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
}

}  // namespace
}  // namespace mevrak
