/*
 * Drives a publisher through runs with a fake client, while each test works the publisher's queue
 * by hand as a broker would. The usual path is loggingStarted, readingTaken and perhaps
 * loggingEnded, which fill the queue; then connected, handed and acknowledged empty it, and finish
 * returns how many readings are still unacknowledged. Client events and error lines go into
 * vectors that must outlive whatever writes to them, and their order is part of what is checked.
 * Later tests go through openPublisher and the end of the program, and the last one compares exit
 * statuses by gravity.
 */
#include "publish/reading_publisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/error_line.h"
#include "tests/kit/program_fixture.h"

namespace mevrak {
namespace {

using namespace std::chrono_literals;

/// Records what the publisher asks of its client; the test plays the broker through the queue.
struct FakeClient : BrokerClient {
  explicit FakeClient(std::vector<std::string>& events) : events(events) {}
  // Recorded so that a test can tell a client that was stopped from one that was merely dropped.
  ~FakeClient() override { events.push_back("destroyed"); }
  void start() override { events.push_back("start"); }
  void stop() override { events.push_back("stop"); }
  // Borrowed, and written to even by the destructor, so the vector has to outlive the client.
  std::vector<std::string>& events;
};

class ReadingPublisherTest : public ::testing::Test {
 protected:
  ReadingPublisherTest() {
    setErrorLineWriter([this](std::string_view line) { errorLines.emplace_back(line); });
  }
  // The writer holds a pointer to this fixture, so it is taken away before errorLines is
  // destroyed.
  ~ReadingPublisherTest() override { setErrorLineWriter(nullptr); }

  BrokerClientMaker maker() {
    // Writes down the settings and the will the publisher passes, so one string comparison covers
    // endpoint, topic, payload and the retained flag. The maker captures the fixture and is good
    // only while that lives.
    return [this](const BrokerSettings& settings, PublishQueue&, const OutgoingMessage& will) {
      events.push_back("made for " + settings.endpoint() + ", will on " + will.topic + ": " + will.payload +
                       (will.retained ? " retained" : ""));
      return std::make_unique<FakeClient>(events);
    };
  }
  // Only the host and the topic are set; the port keeps its default, which shows up as 1883 in the
  // expected texts.
  static BrokerSettings settings() {
    BrokerSettings settings;
    settings.host = "broker";
    settings.topic = "lab/bench1";
    return settings;
  }
  /// Plays the broker: connects and acknowledges everything handed over.
  static std::vector<OutgoingMessage> deliverAll(PublishQueue& queue) {
    std::vector<OutgoingMessage> delivered;
    queue.connected();
    int mid = 0;
    while (queue.hasMessageToHand()) {
      OutgoingMessage message = *queue.nextToHand();
      // Ties the queue's own id to the client's mid. The acknowledgement names only the mid, so
      // the hand-over has to be reported first.
      queue.handed(message.id, ++mid);
      queue.acknowledged(mid);
      delivered.push_back(message);
    }
    return delivered;
  }

  FakeWallClock wallClock;
  std::vector<std::string> events;
  std::vector<std::string> errorLines;
  RunOptions options;
  // DCV is a function with a known unit, so the payloads are expected to carry "V".
  RunInfo info = [] {
    RunInfo info;
    info.instrumentId = "TEKTRONIX,THS 720P";
    info.dmmSettings = ":DMM:FUNCTION DCV";
    return info;
  }();
};

TEST_F(ReadingPublisherTest, ConnectsWhenLoggingStartsAndQueuesTheRunAndEachReading) {
  ReadingPublisher publisher(settings(), wallClock, maker());
  EXPECT_TRUE(events.empty()) << "no connection before logging starts";
  publisher.loggingStarted(options, info);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "made for broker:1883, will on lab/bench1/status: offline retained", "start"}));
  TakenReading reading;
  reading.value = 2.5f;
  publisher.readingTaken(reading, {.number = 1, .elapsedNanoseconds = 988'657'000});
  // The value 2.5 stays in the struct, yet the second payload must show null: the status decides,
  // not the number left behind.
  reading.status = ReadingStatus::noNumber;
  publisher.readingTaken(reading, {.number = 2, .elapsedNanoseconds = 1'977'314'000});
  publisher.loggingEnded(RunEnd::done, info, {});

  // Nothing was connected during the run, so this also shows that messages wait in the queue and
  // leave it in order.
  std::vector<OutgoingMessage> delivered = deliverAll(publisher.queue());
  // Availability, run start, two readings, run end and the closing availability make six.
  ASSERT_EQ(delivered.size(), 6u);
  EXPECT_EQ(delivered[0].topic, "lab/bench1/status");
  EXPECT_EQ(delivered[0].payload, "online");
  EXPECT_TRUE(delivered[0].retained);
  EXPECT_EQ(delivered[1].topic, "lab/bench1/run");
  // Captures the run's id, 36 hex digits and hyphens, so that the later payloads can be checked
  // for the same one. The open end of the pattern lets further fields follow the unit.
  const std::regex kStarted(
      R"re(\{"state": "logging", "run": "([-0-9a-f]{36})", "instrument": "TEKTRONIX,THS 720P", )re"
      R"re("settings": ":DMM:FUNCTION DCV", "unit": "V", .*)re");
  std::smatch started;
  ASSERT_TRUE(std::regex_match(delivered[1].payload, started, kStarted)) << delivered[1].payload;
  const std::string run = started[1];
  EXPECT_EQ(delivered[2].topic, "lab/bench1");
  // The comma and space after the number keep a reading 10 or 11 from matching.
  EXPECT_NE(delivered[2].payload.find("\"n\": 1, "), std::string::npos);
  EXPECT_TRUE(delivered[2].payload.ends_with(
      "\"reading\": 2.5, \"status\": \"ok\", \"unit\": \"V\", \"run\": \"" + run + "\"}"))
      << delivered[2].payload;
  EXPECT_NE(delivered[3].payload.find("\"reading\": null, \"status\": \"no_number\", \"unit\": \"V\""),
            std::string::npos);
  EXPECT_TRUE(delivered[4].payload.starts_with("{\"state\": \"done\", \"run\": \"" + run + "\", "))
      << delivered[4].payload;
  EXPECT_TRUE(delivered[4].payload.ends_with("\"readings\": 2}")) << delivered[4].payload;
  // A clean end says so itself; the will is for a connection that drops.
  EXPECT_EQ(delivered[5].topic, "lab/bench1/status");
  EXPECT_EQ(delivered[5].payload, "offline");
  EXPECT_TRUE(delivered[5].retained);

  // Every message is acknowledged by now, so a wait of zero is enough and no reading is missing.
  EXPECT_EQ(publisher.finish(0s), 0);
  // The publisher is still in scope here, so the client's "destroyed" has not been recorded yet.
  EXPECT_EQ(events.back(), "stop");
  EXPECT_TRUE(errorLines.empty());
}

// Three of the five messages are acknowledged. Readings 2 and 3 remain, so finish returns 2 and
// the error line names the same number.
TEST_F(ReadingPublisherTest, FinishSaysHowManyReadingsTheBrokerDidNotAcknowledge) {
  ReadingPublisher publisher(settings(), wallClock, maker());
  publisher.loggingStarted(options, info);
  for (int n = 1; n <= 3; ++n) publisher.readingTaken({}, {.number = n});
  publisher.queue().connected();
  // The availability, the run, the first reading.
  for (int mid = 1; mid <= 3; ++mid) {
    OutgoingMessage next = *publisher.queue().nextToHand();
    publisher.queue().handed(next.id, mid);
    publisher.queue().acknowledged(mid);
  }
  EXPECT_EQ(publisher.finish(0s), 2);
  EXPECT_EQ(errorLines,
            std::vector<std::string>{
                "mevrak: broker broker:1883 did not acknowledge 2 readings (the results file has every "
                "reading)"});
}

// A bound of an hour: a wait that is not skipped or cut short hangs the test.
TEST_F(ReadingPublisherTest, StopWithoutAConnectionSaysWhatWasNotSentAndDoesNotWait) {
  ReadingPublisher publisher(settings(), wallClock, maker());
  publisher.loggingStarted(options, info);
  for (int n = 1; n <= 3; ++n) publisher.readingTaken({}, {.number = n});
  publisher.loggingEnded(RunEnd::stopped, info, {});
  // The callback would say yes at its first call, so a count of zero shows that finish never began
  // to wait. The run's start and end records are unsent too, but the result of 3 counts readings
  // only.
  int asked = 0;
  EXPECT_EQ(publisher.finish(1h, [&] { return ++asked > 0; }), 3);
  EXPECT_EQ(asked, 0) << "no wait to cut short";
  EXPECT_EQ(events.back(), "stop");
  EXPECT_EQ(errorLines,
            std::vector<std::string>{"mevrak: broker broker:1883 not connected at the stop: 3 "
                                     "readings not published (the results file has every reading)"});
}

// Here the broker is connected but silent, so finish does wait. It asks the callback again and
// again and leaves at the first yes, the third call, with the one reading unacknowledged.
TEST_F(ReadingPublisherTest, WaitForAConnectedBrokerEndsWhenAskedTo) {
  for (RunEnd end : {RunEnd::stopped, RunEnd::done}) {
    SCOPED_TRACE(static_cast<int>(end));
    // The vector belongs to the fixture and would otherwise carry the first pass's line into the
    // second comparison.
    errorLines.clear();
    ReadingPublisher publisher(settings(), wallClock, maker());
    publisher.loggingStarted(options, info);
    publisher.readingTaken({}, {.number = 1});
    publisher.loggingEnded(end, info, {});
    publisher.queue().connected();
    int asked = 0;
    EXPECT_EQ(publisher.finish(1h, [&] { return ++asked == 3; }), 1);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(errorLines, std::vector<std::string>{"mevrak: broker broker:1883 did not acknowledge 1 reading "
                                                   "(the results file has every reading)"});
  }
}

TEST_F(ReadingPublisherTest, EachConnectionStartsWithTheAvailabilityAndTheDiscovery) {
  BrokerSettings withDiscovery = settings();
  // A prefix adds two discovery messages to the greeting. The slash of lab/bench1 becomes an
  // underscore in their topics.
  withDiscovery.discoveryPrefix = "homeassistant";
  ReadingPublisher publisher(withDiscovery, wallClock, maker());
  publisher.loggingStarted(options, info);
  publisher.readingTaken({}, {.number = 1});
  PublishQueue& queue = publisher.queue();
  // Hands over the next message without acknowledging it, so the test chooses when, and whether,
  // the acknowledgement comes.
  auto topicOf = [&](int mid) {
    OutgoingMessage message = *queue.nextToHand();
    queue.handed(message.id, mid);
    return message.topic;
  };
  queue.connected();
  EXPECT_EQ(topicOf(1), "lab/bench1/status");
  EXPECT_EQ(topicOf(2), "homeassistant/sensor/mevrak_lab_bench1/reading/config");
  EXPECT_EQ(topicOf(3), "homeassistant/sensor/mevrak_lab_bench1/status/config");
  for (int mid = 1; mid <= 3; ++mid) queue.acknowledged(mid);
  // Lost before the run record went: the next connection greets again first, and a connection lost before its
  // greeting went does not queue it twice.
  queue.disconnected();
  queue.connected();
  queue.disconnected();
  queue.connected();
  // Two connections were made since the first greeting, but only one new greeting may be waiting.
  // If it were queued twice, the seventh message would be another availability instead of the run
  // record.
  EXPECT_EQ(topicOf(4), "lab/bench1/status");
  EXPECT_EQ(topicOf(5), "homeassistant/sensor/mevrak_lab_bench1/reading/config");
  EXPECT_EQ(topicOf(6), "homeassistant/sensor/mevrak_lab_bench1/status/config");
  EXPECT_EQ(topicOf(7), "lab/bench1/run");
  EXPECT_EQ(topicOf(8), "lab/bench1");
  EXPECT_FALSE(queue.hasMessageToHand());
}

// The client's own threads say what the connection does; the end's count comes after it.
TEST_F(ReadingPublisherTest, WhatTheClientsThreadsSayComesBeforeTheEndsCount) {
  ReadingPublisher publisher(settings(), wallClock, maker());
  publisher.loggingStarted(options, info);
  // The join ends the thread before the check, so an empty errorLines means that the line is held
  // back, not that it is late.
  std::thread([] {
    writeErrorLine("broker broker:1883 not reached (Connection refused); the readings wait for it");
  }).join();
  EXPECT_TRUE(errorLines.empty()) << "said by the main thread only";
  publisher.readingTaken({}, {.number = 1});
  // Brings out the held line first, then its own count. No stopped run was reported, so the
  // wording is "did not acknowledge" although the queue was never connected.
  EXPECT_EQ(publisher.finish(0s), 1);
  EXPECT_EQ(errorLines,
            (std::vector<std::string>{
                "mevrak: broker broker:1883 not reached (Connection refused); the readings wait for it",
                "mevrak: broker broker:1883 did not acknowledge 1 reading (the results file has every "
                "reading)"}));
}

TEST_F(ReadingPublisherTest, UnfinishedPublisherDropsItsClientWithoutStoppingIt) {
  {
    // The inner block destroys the publisher without a call to finish, and the fixture's events
    // can still be read afterwards.
    ReadingPublisher publisher(settings(), wallClock, maker());
    publisher.loggingStarted(options, info);
  }
  // No orderly stop: the broker sees the connection drop and sends the will.
  EXPECT_EQ(events.back(), "destroyed");
  EXPECT_EQ(std::count(events.begin(), events.end(), "stop"), 0);
}

// For the tests that need a whole program and its exit status; each sets and removes its own error
// line writer.
class OpenPublisherTest : public ProgramFixture {};

TEST_F(OpenPublisherTest, RefusedSettingEndsTheProgramAsRefused) {
  std::vector<std::string> lines;
  setErrorLineWriter([&](std::string_view line) { lines.emplace_back(line); });
  bool made = false;
  BrokerClientMaker maker = [&](const BrokerSettings&, PublishQueue&, const OutgoingMessage&) {
    // Must stay false: the topic is refused before a client is asked for, so the null client
    // returned below is never used.
    made = true;
    return std::unique_ptr<BrokerClient>();
  };
  EXPECT_THROW(openPublisher(program, {.address = "mqtt://broker/lab/#"}, maker), ProgramEnd);
  // Removed before lines, a local that the writer refers to, goes out of scope.
  setErrorLineWriter(nullptr);
  EXPECT_EQ(control.exitStatus(), ExitStatus::refused);
  EXPECT_EQ(
      lines,
      std::vector<std::string>{
          "mevrak: MEVRAK_MQTT=mqtt://broker/lab/#: a topic to publish on has no + or #; no run starts"});
  EXPECT_TRUE(program.receivers.empty());
  EXPECT_FALSE(made);
}

TEST_F(OpenPublisherTest, EndOfTheProgramWaitsForTheBrokerAndNotesWhatIsMissing) {
  std::vector<std::string> lines;
  setErrorLineWriter([&](std::string_view line) { lines.emplace_back(line); });
  std::vector<std::string> clientEvents;
  BrokerClientMaker maker = [&](const BrokerSettings&, PublishQueue&, const OutgoingMessage&) {
    return std::make_unique<FakeClient>(clientEvents);
  };
  // The last argument bounds the wait at the program's end to zero, so the test does not sit
  // waiting for a broker that never connects.
  program.receivers.push_back(openPublisher(
      program, {.address = "mqtt://broker/lab", .user = "bench", .password = "hunter2"}, maker, 0s));
  ASSERT_EQ(program.receivers.size(), 1u);
  // Names a function with a known unit. For settings without one, runUnit writes an error line,
  // and the lines below are compared whole.
  program.info.dmmSettings = ":DMM:FUNCTION DCV";
  program.receivers[0]->loggingStarted(program.options, program.info);
  program.receivers[0]->readingTaken({}, {.number = 1});
  // The wait is bounded: with no broker the end comes after it.
  EXPECT_THROW(control.endProgram(), ProgramEnd);
  setErrorLineWriter(nullptr);
  // Compared before the receivers are cleared, since the client's destruction adds a third event.
  EXPECT_EQ(clientEvents, (std::vector<std::string>{"start", "stop"}));
  // Destroys the client while clientEvents still exists; the fixture's program outlives this local
  // vector.
  program.receivers.clear();
  EXPECT_EQ(control.exitStatus(), ExitStatus::readingsNotPublished);
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "mevrak: MEVRAK_MQTT_PASSWORD goes to the broker unencrypted over mqtt://; mqtts:// keeps it "
          "private",
          "mevrak: broker broker:1883 did not acknowledge 1 reading (the results file has every reading)"}));
}

// The graver status is the one to report when several apply, so unpublished readings rank above
// done and below the failures listed here.
TEST(ExitStatusTest, UnacknowledgedReadingsGiveWayToEveryOtherFailure) {
  for (ExitStatus graver : {ExitStatus::fatalError, ExitStatus::instrumentNotFound,
                            ExitStatus::instrumentLost, ExitStatus::resultsNotMade, ExitStatus::refused}) {
    EXPECT_GT(gravity(graver), gravity(ExitStatus::readingsNotPublished));
  }
  EXPECT_GT(gravity(ExitStatus::readingsNotPublished), gravity(ExitStatus::done));
  EXPECT_GT(gravity(ExitStatus::resultsNotMade), gravity(ExitStatus::instrumentLost));
}

}  // namespace
}  // namespace mevrak
