/*
 * Drives the queue through its three sides, mostly from one thread, with the test playing the
 * sampling path, the hand-over and the broker in turn. handNext stands for a library that takes a
 * message and numbers it; acknowledged then plays the broker's answer. Because taking a message
 * blocks until one may go, the tests ask hasMessageToHand where nothing should be ready. A wait of
 * zero seconds serves to read the final count without waiting.
 */
#include "publish/publish_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/test_kit.h"

namespace mevrak {
namespace {

using namespace std::chrono_literals;

/// Hands the next message over as the library would take it, with `mid`.
std::string handNext(PublishQueue& queue, int mid) {
  std::optional<OutgoingMessage> message = queue.nextToHand();
  if (!message) return "<none>";
  queue.handed(message->id, mid);
  return message->payload;
}

TEST(PublishQueueTest, MessagesGoInOrderOnlyWhileConnectedAndLeaveOnTheirAcknowledgement) {
  PublishQueue queue(100, 20);
  queue.pushRunMessage("t/run", "start");
  queue.pushReading("t", "r1");
  queue.pushReading("t", "r2");
  // Pushing is possible without a connection; only handing waits for one.
  EXPECT_FALSE(queue.hasMessageToHand()) << "no connection yet";
  queue.connected();
  EXPECT_TRUE(queue.hasMessageToHand());
  EXPECT_EQ(handNext(queue, 1), "start");
  EXPECT_EQ(handNext(queue, 2), "r1");
  EXPECT_EQ(handNext(queue, 3), "r2");
  EXPECT_FALSE(queue.hasMessageToHand());
  // Three messages are out but two are counted: the run message is not a reading.
  EXPECT_EQ(queue.readingsNotAcknowledged(), 2);
  queue.acknowledged(1);
  queue.acknowledged(2);
  EXPECT_EQ(queue.readingsNotAcknowledged(), 1);
  queue.acknowledged(3);
  EXPECT_EQ(queue.waitUntilAcknowledged(0s), 0);
}

TEST(PublishQueueTest, RetainedOnlyForRunMessages) {
  PublishQueue queue(100, 20);
  queue.connected();
  queue.pushRunMessage("t/run", "start");
  queue.pushReading("t", "r1");
  std::optional<OutgoingMessage> run = queue.nextToHand();
  std::optional<OutgoingMessage> reading = queue.nextToHand();
  ASSERT_TRUE(run && reading);
  EXPECT_EQ(run->topic, "t/run");
  EXPECT_TRUE(run->retained);
  EXPECT_EQ(reading->topic, "t");
  EXPECT_FALSE(reading->retained);
}

TEST(PublishQueueTest, NoMoreThanTheWindowWithTheLibrary) {
  PublishQueue queue(100, 2);
  queue.connected();
  for (const char* payload : {"r1", "r2", "r3"}) queue.pushReading("t", payload);
  EXPECT_EQ(handNext(queue, 1), "r1");
  EXPECT_EQ(handNext(queue, 2), "r2");
  // Frees one of the two places. Without it the next handNext would wait for ever, as r3 is the
  // third message with a window of 2.
  queue.acknowledged(1);
  EXPECT_EQ(handNext(queue, 3), "r3");
}

TEST(PublishQueueTest, AfterReconnectNothingNewGoesBeforeWhatTheLibraryStillHolds) {
  PublishQueue queue(100, 20);
  queue.connected();
  queue.pushReading("t", "r1");
  EXPECT_EQ(handNext(queue, 1), "r1");
  queue.disconnected();
  queue.pushReading("t", "r2");
  queue.connected();
  // The library sends r1 again itself; r2 waits for its acknowledgement.
  queue.acknowledged(1);
  // Goes through only because the acknowledgement of r1 removed the last entry from the first
  // connection.
  EXPECT_EQ(handNext(queue, 2), "r2");
  queue.acknowledged(2);
  EXPECT_EQ(queue.waitUntilAcknowledged(0s), 0);
}

TEST(PublishQueueTest, HeldBackWhileAnEarlierConnectionsMessageIsUnacknowledged) {
  PublishQueue queue(100, 20);
  queue.connected();
  queue.pushReading("t", "r1");
  EXPECT_EQ(handNext(queue, 1), "r1");
  queue.disconnected();
  queue.pushReading("t", "r2");
  queue.connected();
  // The window of 20 has room and a connection stands, so the only thing holding r2 back is r1,
  // taken on the connection before.
  EXPECT_FALSE(queue.hasMessageToHand());
}

TEST(PublishQueueTest, AcknowledgementBeforeTheIdIsNotedStillCounts) {
  PublishQueue queue(100, 20);
  queue.connected();
  queue.pushReading("t", "r1");
  std::optional<OutgoingMessage> message = queue.nextToHand();
  ASSERT_TRUE(message);
  // Comes between taking and handed, as when the library's thread is faster than the hand-over.
  // The queue has no message numbered 7 yet and has to remember it.
  queue.acknowledged(7);
  queue.handed(message->id, 7);
  // Zero shows that handed used the remembered number and both removed and counted r1.
  EXPECT_EQ(queue.waitUntilAcknowledged(0s), 0);
}

TEST(PublishQueueTest, StrayAcknowledgementTakesNoLaterMessage) {
  PublishQueue queue(100, 20);
  queue.connected();
  // Nothing is being handed over, so number 5 must be forgotten at once. Were it kept, handing r1
  // with the same number would count it as acknowledged.
  queue.acknowledged(5);
  queue.pushReading("t", "r1");
  EXPECT_EQ(handNext(queue, 5), "r1");
  EXPECT_EQ(queue.readingsNotAcknowledged(), 1);
}

TEST(PublishQueueTest, BoundKeepsLaterReadingsOutSaysSoOnceAndCountsThem) {
  CapturedErrorLines said;
  // The bound is 2 and the window 20, so the refusals below come from the bound alone.
  PublishQueue queue(2, 20);
  EXPECT_TRUE(queue.pushReading("t", "r1"));
  EXPECT_TRUE(queue.pushReading("t", "r2"));
  EXPECT_FALSE(queue.pushReading("t", "r3"));
  EXPECT_FALSE(queue.pushReading("t", "r4"));
  // The run's state is never kept out.
  queue.pushRunMessage("t/run", "done");
  std::vector<std::string> news = said.lines;
  // Two readings were refused, r3 and r4, but only the first refusal writes a line.
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(
      news[0],
      "mevrak: 2 readings wait for the broker, as many as are kept; later ones are not published until these "
      "have gone (the results file has every reading)");
  queue.connected();
  EXPECT_EQ(handNext(queue, 1), "r1");
  EXPECT_EQ(handNext(queue, 2), "r2");
  // The run message follows r2 directly, which shows that r3 and r4 left no trace in the order.
  EXPECT_EQ(handNext(queue, 3), "done");
  queue.acknowledged(1);
  queue.acknowledged(2);
  queue.acknowledged(3);
  // Four readings were pushed and two acknowledged. The two kept out make up the difference,
  // although the queue is empty.
  EXPECT_EQ(queue.waitUntilAcknowledged(0s), 2);
  // Room again: the next reading is queued.
  EXPECT_TRUE(queue.pushReading("t", "r5"));
}

TEST(PublishQueueTest, RefusedMessageIsGivenUpAndSaid) {
  CapturedErrorLines said;
  PublishQueue queue(100, 20);
  queue.connected();
  queue.pushReading("t", "r1");
  std::optional<OutgoingMessage> message = queue.nextToHand();
  ASSERT_TRUE(message);
  queue.refused(message->id, "refused");
  EXPECT_EQ(said.lines, std::vector<std::string>{"mevrak: refused"});
  // The refused reading has left the queue, yet it is still reported as one the broker did not
  // get.
  EXPECT_EQ(queue.waitUntilAcknowledged(0s), 1);
}

TEST(PublishQueueTest, WaitForAcknowledgementsEndsWhenTheLastComes) {
  PublishQueue queue(100, 20);
  queue.connected();
  queue.pushReading("t", "r1");
  EXPECT_EQ(handNext(queue, 1), "r1");
  // May run before or during the wait below; both orders have to give zero, the first because the
  // condition is checked before sleeping.
  std::thread broker([&] { queue.acknowledged(1); });
  // Bounded by the acknowledgement, not by the hour.
  EXPECT_EQ(queue.waitUntilAcknowledged(1h), 0);
  // The thread uses the local queue, and destroying a thread object that was not joined would end
  // the process.
  broker.join();
}

}  // namespace
}  // namespace mevrak
