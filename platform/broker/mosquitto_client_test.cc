#include "platform/broker/mosquitto_client.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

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

/// The logging run's main thread may hold a real-time priority; the client's
/// threads, its hand-over and the library's network thread, never do.
TEST(MosquittoClientTest, ThreadsRunAtOrdinaryPriorityUnderARealTimeStarter) {
  sched_param realTime{};
  realTime.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) != 0) {
    GTEST_SKIP() << "no privilege for a real-time priority here";
  }
  std::set<int> before = threadIds();
  {
    BrokerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 1;  // nothing listens: the library keeps trying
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
  sched_param ordinary{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
}

}  // namespace
}  // namespace mevrak
