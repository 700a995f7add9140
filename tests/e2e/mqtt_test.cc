// Readings to an MQTT broker, from the outside: the built mevrak against the simulated instrument and
// Debian's mosquitto, started here on a free port of 127.0.0.1 with its configuration and its persistence in
// the test's directory; a subscriber of the same client library sees what arrives.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/exit_status.h"
#include "tests/e2e/harness.h"
#include "tests/kit/free_port.h"

namespace mevrak::e2e {
namespace {

using namespace std::chrono_literals;

/// A port of 127.0.0.1 that nothing listens on just now.
int freePort() {
  int port = freeLoopbackPort();
  if (port == 0) ADD_FAILURE() << "no free port";
  return port;
}

bool accepts(int port) {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

/// The path of a program on PATH, or the name itself.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

/// Runs a helper program (openssl, mosquitto_passwd) to its end.
void runTool(const TempDir& dir, std::vector<std::string> arguments) {
  RunRequest request;
  request.program = onPath(arguments.front());
  request.arguments.assign(arguments.begin() + 1, arguments.end());
  request.workingDirectory = dir.path();
  RunResult result = runProgram(request);
  ASSERT_TRUE(result.end.exitedWith(0)) << arguments.front() << ": " << result.end << result.standardError;
}

/// Debian's mosquitto on `port` (and, with TLS, `tlsPort`), persistent in the directory; stopped and started
/// again at will.
class Broker {
 public:
  /// `head` opens the configuration, `tail` ends it (more listeners).
  explicit Broker(const TempDir& dir, const std::string& tail = "", const std::string& head = "")
      : dir_(dir), port(freePort()) {
    // Started as root it would become the user mosquitto, who cannot read the test's directory.
    std::string user = ::geteuid() == 0 ? "user root\n" : "";
    writeFileBytes(dir_.file("mosquitto.conf"), head + user + "persistence true\npersistence_location " +
                                                    dir_.path() + "/\nautosave_interval 1\nlistener " +
                                                    std::to_string(port) +
                                                    " 127.0.0.1\nallow_anonymous true\n" + tail);
    start();
  }
  ~Broker() { stop(); }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  void start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string log = dir_.file("mosquitto.log");
      std::freopen(log.c_str(), "a", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::execlp("mosquitto", "mosquitto", "-c", dir_.file("mosquitto.conf").c_str(), nullptr);
      ::_exit(127);
    }
    ASSERT_TRUE(eventually([this] { return accepts(port); }, 10s)) << log();
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string log() const { return readFileBytes(dir_.file("mosquitto.log")).value_or(""); }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;

 public:
  const int port;
};

struct Message {
  std::string topic;
  std::string payload;
};

/// A subscriber to TOPIC/#, QoS 1. With a session kept (clean session off) it gets, once reconnected, what
/// the broker held for it while it was away.
class Subscriber {
 public:
  enum class Session { kept, fresh };
  Subscriber(int port, std::string topicFilter, Session session = Session::kept)
      : topicFilter_(std::move(topicFilter)) {
    mosquitto_lib_init();
    bool clean = session == Session::fresh;
    client_ = mosquitto_new(clean ? nullptr : "mevrak-e2e-subscriber", clean, this);
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    mosquitto_connect_callback_set(client_, [](mosquitto* client, void* self, int code) {
      if (code == 0)
        mosquitto_subscribe(client, nullptr, static_cast<Subscriber*>(self)->topicFilter_.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      auto* subscriber = static_cast<Subscriber*>(self);
      std::lock_guard lock(subscriber->mutex_);
      subscriber->subscribed_ = true;
      subscriber->changed_.notify_all();
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* message) {
      auto* subscriber = static_cast<Subscriber*>(self);
      std::lock_guard lock(subscriber->mutex_);
      subscriber->messages_.push_back(
          {message->topic, std::string(static_cast<const char*>(message->payload), message->payloadlen)});
      subscriber->changed_.notify_all();
    });
    mosquitto_connect(client_, "127.0.0.1", port, 30);
    mosquitto_loop_start(client_);
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 10s, [this] { return subscribed_; })) << "not subscribed";
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
    mosquitto_lib_cleanup();
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  /// The payloads that arrived on `topic` so far, waiting until there are `count` of them or the time is up.
  std::vector<std::string> payloadsOn(const std::string& topic, std::size_t count = 0,
                                      std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    std::vector<std::string> payloads;
    changed_.wait_for(lock, timeout, [&] {
      payloads.clear();
      for (const Message& message : messages_) {
        if (message.topic == topic) payloads.push_back(message.payload);
      }
      return payloads.size() >= count;
    });
    return payloads;
  }

 private:
  std::string topicFilter_;
  mosquitto* client_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool subscribed_ = false;
  std::vector<Message> messages_;
};

/// A reading's message in its parts.
struct ReadingFields {
  int n = 0;
  std::string time;
  std::string elapsed;
  std::string reading;
  std::string status;
  std::string unit;
  std::string run;
};

/// Every message must have the fields in this order, `reading` a number with a fraction or an exponent (or
/// null), `unit` a string or null.
std::vector<ReadingFields> readingsOf(const std::vector<std::string>& payloads) {
  static const std::regex kReading(
      R"re(\{"n": (\d+), "time": "([^"]+)", "elapsed_s": (\d+\.\d{3}), )re"
      R"re("reading": (null|-?\d+(?:\.\d+(?:e[-+]\d+)?|e[-+]\d+)), "status": "([a-z_]+)", )re"
      R"re("unit": (null|"[^"]+"), "run": "([-0-9a-f]{36})"\})re");
  std::vector<ReadingFields> readings;
  for (const std::string& payload : payloads) {
    std::smatch fields;
    if (!std::regex_match(payload, fields, kReading)) {
      ADD_FAILURE() << "not a reading: " << payload;
      continue;
    }
    readings.push_back(
        {std::stoi(fields[1]), fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]});
  }
  return readings;
}

std::vector<int> numbersOf(const std::vector<ReadingFields>& readings) {
  std::vector<int> numbers;
  for (const ReadingFields& reading : readings) numbers.push_back(reading.n);
  return numbers;
}

std::vector<int> oneTo(int last) {
  std::vector<int> numbers;
  for (int n = 1; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

/// The CSV file's rows after its header, each split at its commas.
std::vector<std::vector<std::string>> csvRows(const std::string& bytes) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(bytes);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
    if (line.ends_with(',')) fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

std::string stateOf(const std::string& runMessage) {
  static const std::regex kState(R"re(^\{"state": "([a-z]+)")re");
  std::smatch state;
  return std::regex_search(runMessage, state, kState) ? state[1].str() : "<" + runMessage + ">";
}

class MqttTest : public ::testing::Test {
 protected:
  RunRequest publishing(const SimInstrument& sim, std::vector<std::string> arguments,
                        const std::string& address, std::vector<std::string> environment = {}) {
    RunRequest request;
    request.arguments = std::move(arguments);
    request.workingDirectory = dir.path();
    request.environment = {"MEVRAK_COM1=" + sim.linkPath(), "MEVRAK_MQTT=" + address};
    request.environment.insert(request.environment.end(), environment.begin(), environment.end());
    request.timeout = 60s;
    return request;
  }
  static std::string plain(const Broker& broker, const std::string& topic) {
    return "mqtt://127.0.0.1:" + std::to_string(broker.port) + "/" + topic;
  }

  TempDir dir;
};

TEST_F(MqttTest, EveryReadingArrivesOnceInOrderWithTheCsvFieldsAndTheRunEndsRetainedAsDone) {
  writeFileBytes(dir.file("replies"), "1.5\n-0.25\ngarbage\n1.0000E-06\n12345.6\n6\n7\n8\n");
  SimInstrument sim(dir, {"--replies-file", dir.file("replies")});
  Broker broker(dir);
  Subscriber subscriber(broker.port, "lab/bench1/#");
  RunResult result =
      runProgram(publishing(sim, {"-N8", "-I1"}, plain(broker, "lab/bench1"), {"MEVRAK_CSV=log.csv"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  EXPECT_EQ(result.standardError, "");

  std::vector<ReadingFields> readings = readingsOf(subscriber.payloadsOn("lab/bench1", 8));
  EXPECT_EQ(numbersOf(readings), oneTo(8));
  std::vector<std::vector<std::string>> rows = csvRows(readFileBytes(dir.file("log.csv")).value_or(""));
  ASSERT_EQ(rows.size(), 8u);
  const std::vector<std::string> values = {"1.5", "-0.25", "null", "1e-06", "12345.6", "6.0", "7.0", "8.0"};
  for (std::size_t at = 0; at < readings.size(); ++at) {
    SCOPED_TRACE(at + 1);
    EXPECT_EQ(readings[at].reading, values[at]);
    // Time, elapsed seconds, status and unit as the CSV file has them.
    EXPECT_EQ(readings[at].time, rows[at][0]);
    EXPECT_EQ(readings[at].elapsed, rows[at][1]);
    EXPECT_EQ(readings[at].status, rows[at][3]);
    EXPECT_EQ(readings[at].unit, "\"" + rows[at][4] + "\"");
    EXPECT_EQ(readings[at].unit, "\"V\"");
    EXPECT_EQ(readings[at].run, readings[0].run);
  }
  EXPECT_EQ(readings.at(2).status, "no_number");

  std::vector<std::string> run = subscriber.payloadsOn("lab/bench1/run", 2);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      run[0],
      std::regex(
          R"re(\{"state": "logging", "run": "([-0-9a-f]{36})", "instrument": "TEKTRONIX,THS 720P[^"]*", )re"
          R"re("settings": ":DMM:FUNCTION DCV;RANGE AUTO", "unit": "V", "interval_s": 1, "limit": 8, )re"
          R"re("start": "[-0-9T:.+]+"\})re")))
      << run[0];
  ASSERT_FALSE(readings.empty());
  EXPECT_NE(run[0].find("\"run\": \"" + readings[0].run + "\""), std::string::npos) << "the same run";
  EXPECT_TRUE(run[1].starts_with("{\"state\": \"done\", \"run\": \"" + readings[0].run + "\", ")) << run[1];
  EXPECT_TRUE(run[1].ends_with(", \"readings\": 8}")) << run[1];
  // A subscriber that comes later gets the retained state of the run.
  Subscriber later(broker.port, "lab/bench1/run", Subscriber::Session::fresh);
  std::vector<std::string> retained = later.payloadsOn("lab/bench1/run", 1);
  ASSERT_EQ(retained.size(), 1u);
  EXPECT_EQ(retained[0], run[1]);
  // Online while the run lasted, offline after its clean end.
  EXPECT_EQ(subscriber.payloadsOn("lab/bench1/status", 2), (std::vector<std::string>{"online", "offline"}));
  Subscriber status(broker.port, "lab/bench1/status", Subscriber::Session::fresh);
  EXPECT_EQ(status.payloadsOn("lab/bench1/status", 1), std::vector<std::string>{"offline"});
}

TEST_F(MqttTest, BrokerStoppedAfterTheThirdReadingAndBackThreeSecondsLaterGetsEveryReading) {
  SimInstrument sim(dir, {"--source", "ramp:1:1"});
  Broker broker(dir);
  Subscriber subscriber(broker.port, "lab/outage/#");
  ProgramRun run(publishing(sim, {"-N10", "-I1"}, plain(broker, "lab/outage")));
  ASSERT_EQ(subscriber.payloadsOn("lab/outage", 3).size(), 3u);
  broker.stop();
  std::this_thread::sleep_for(3s);
  broker.start();
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  EXPECT_NE(result.standardError.find("lost"), std::string::npos) << result.standardError;
  EXPECT_NE(result.standardError.find("reached again"), std::string::npos) << result.standardError;

  // A message the broker took but had not acknowledged when it went away may come again (QoS 1 allows it):
  // every reading, in order, and repeats only of those already there.
  std::vector<ReadingFields> readings;
  for (std::size_t count = 10; count <= 20 && readings.size() < 10; ++count) {
    readings.clear();
    std::set<int> seen;
    for (const ReadingFields& reading : readingsOf(subscriber.payloadsOn("lab/outage", count))) {
      if (seen.insert(reading.n).second) readings.push_back(reading);
    }
  }
  EXPECT_EQ(numbersOf(readings), oneTo(10)) << broker.log();
  for (std::size_t at = 0; at < readings.size(); ++at)
    EXPECT_EQ(readings[at].reading, std::to_string(at + 1) + ".0");
  std::vector<std::string> states = subscriber.payloadsOn("lab/outage/run", 2);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(stateOf(states.back()), "done");
}

TEST_F(MqttTest, BrokerNotThereAtTheStartIsSaidOnceAndGetsEveryReadingWhenItComes) {
  SimInstrument sim(dir, {"--source", "ramp:1:1"});
  Broker broker(dir);
  // The subscriber's session, kept by the broker, holds what comes while it is away.
  Subscriber subscriber(broker.port, "lab/late/#");
  broker.stop();
  ProgramRun run(publishing(sim, {"-N6", "-I1"}, plain(broker, "lab/late")));
  ASSERT_TRUE(run.waitForOutput(" 2 ", 20s));
  broker.start();
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  EXPECT_EQ(result.standardError, "mevrak: broker 127.0.0.1:" + std::to_string(broker.port) +
                                      " not reached (Connection refused); the readings wait for it\n");
  EXPECT_EQ(numbersOf(readingsOf(subscriber.payloadsOn("lab/late", 6))), oneTo(6));
  Subscriber later(broker.port, "lab/late/run", Subscriber::Session::fresh);
  std::vector<std::string> retained = later.payloadsOn("lab/late/run", 1);
  ASSERT_EQ(retained.size(), 1u);
  EXPECT_EQ(stateOf(retained[0]), "done");
}

TEST_F(MqttTest, ProgramKilledMidRunLeavesTheRunRecordAndTheBenchOffline) {
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1"});
  Broker broker(dir);
  Subscriber subscriber(broker.port, "lab/killed/#");
  ProgramRun run(publishing(sim, {"-N100", "-I1"}, plain(broker, "lab/killed")));
  ASSERT_EQ(subscriber.payloadsOn("lab/killed", 2).size(), 2u);
  run.sendSignal(SIGKILL);
  run.finish();
  // The will: the bench is offline, and who was logging since when stays.
  EXPECT_EQ(subscriber.payloadsOn("lab/killed/status", 2), (std::vector<std::string>{"online", "offline"}));
  Subscriber later(broker.port, "lab/killed/#", Subscriber::Session::fresh);
  std::vector<std::string> record = later.payloadsOn("lab/killed/run", 1);
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(stateOf(record[0]), "logging");
  EXPECT_NE(record[0].find("\"instrument\": \"TEKTRONIX,THS 720P"), std::string::npos) << record[0];
  EXPECT_NE(record[0].find("\"start\": \""), std::string::npos) << record[0];
  EXPECT_EQ(later.payloadsOn("lab/killed/status", 1), std::vector<std::string>{"offline"});
}

TEST_F(MqttTest, UnitFollowsTheDmmFunctionAndAnUnknownOneIsSaidOnce) {
  struct Case {
    const char* settings;
    const char* unit;  ///< in the message
    const char* csvUnit;
  };
  const Case cases[] = {
      {":DMM:FUNCTION OHMS;RANGE AUTO", "\"\u03a9\"", "\u03a9"},
      {":DMM:FUNC DIOD;RANG AUTO", "\"V\"", "V"},
      {":DMM:FUNCTION HZ;RANGE AUTO", "null", ""},
  };
  Broker broker(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    TempDir own;
    SimInstrument sim(own, {"--no-pace", "--source", "ramp:0:1", "--settings", c.settings});
    Subscriber subscriber(broker.port, "lab/unit/#", Subscriber::Session::fresh);
    RunRequest request = publishing(sim, {"-N2", "-I1"}, plain(broker, "lab/unit"), {"MEVRAK_CSV=log.csv"});
    request.workingDirectory = own.path();
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
    std::vector<ReadingFields> readings = readingsOf(subscriber.payloadsOn("lab/unit", 2));
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0].reading, "0.0") << "a whole number keeps its fraction";
    for (const ReadingFields& reading : readings) EXPECT_EQ(reading.unit, c.unit);
    std::vector<std::vector<std::string>> rows = csvRows(readFileBytes(own.file("log.csv")).value_or(""));
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), 5u);
      EXPECT_EQ(row[4], c.csvUnit);
    }
    if (std::string(c.unit) == "null") {
      // Said once, though the CSV file and the broker both ask.
      EXPECT_EQ(
          result.standardError,
          "mevrak: DMM function \"HZ\" has no unit known here; the readings' unit is left empty (null)\n");
    } else {
      EXPECT_EQ(result.standardError, "");
    }
  }
}

TEST_F(MqttTest, HomeAssistantDiscoveryTellsOfTheBenchAtConnection) {
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1"});
  Broker broker(dir);
  Subscriber subscriber(broker.port, "homeassistant/#");
  RunResult result = runProgram(
      publishing(sim, {"-N2", "-I4"}, plain(broker, "lab/bench 7"), {"MEVRAK_MQTT_DISCOVERY=homeassistant"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  // Retained: Home Assistant started later finds the bench.
  Subscriber later(broker.port, "homeassistant/#", Subscriber::Session::fresh);
  std::vector<std::string> configs =
      later.payloadsOn("homeassistant/sensor/mevrak_lab_bench_7/reading/config", 1);
  ASSERT_EQ(configs.size(), 1u);
  const std::string& config = configs[0];
  for (
      const char* field : {
          R"("name": "Reading")",
          R"("unique_id": "mevrak_lab_bench_7_reading")",
          R"("state_topic": "lab/bench 7")",
          R"("value_template": "{{ value_json.reading }}")",
          R"("unit_of_measurement": "V")",
          R"("device_class": "voltage")",
          R"("state_class": "measurement")",
          R"("availability_topic": "lab/bench 7/status")",
          R"("json_attributes_topic": "lab/bench 7/run")",
          R"("expire_after": 12)",
          R"("device": {"identifiers": ["mevrak_lab_bench_7"], "name": "lab/bench 7", "manufacturer": "TEKTRONIX", "model": "THS 720P")",
      }) {
    EXPECT_NE(config.find(field), std::string::npos) << field << " in " << config;
  }
  EXPECT_EQ(later.payloadsOn("homeassistant/sensor/mevrak_lab_bench_7/status/config", 1).size(), 1u);
  EXPECT_EQ(subscriber.payloadsOn("homeassistant/sensor/mevrak_lab_bench_7/reading/config", 1).size(), 1u);
}

/// A peer on a free port of 127.0.0.1 that speaks just enough MQTT to be taken for a broker, and no more: it
/// accepts each connection and reads what comes, then
enum class PeerManner {
  silent,           ///< never answers CONNECT
  unacknowledging,  ///< answers CONNECT, never a PUBLISH
  /// answers CONNECT, then sends a PUBLISH whose header claims the largest length MQTT can write and streams
  /// its body while the client reads it (512 MB at most)
  hugePacket,
};

class FakeBroker {
 public:
  explicit FakeBroker(PeerManner manner) : FakeBroker(manner, listenOnLoopback()) {}
  ~FakeBroker() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  const int port;

 private:
  // The port is the one the system chose for the listening socket, so nothing else can take it first.
  FakeBroker(PeerManner manner, LoopbackListener listener)
      : port(listener.port), manner_(manner), listener_(listener.fd) {
    EXPECT_NE(port, 0) << "no loopback port to listen on";
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    for (;;) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      answer(client);
      ::close(client);
    }
  }
  void answer(int client) {
    char bytes[4096];
    if (::recv(client, bytes, sizeof bytes, 0) <= 0) return;
    if (manner_ != PeerManner::silent) {
      const char kConnack[] = {0x20, 0x02, 0x00, 0x00};
      ::send(client, kConnack, sizeof kConnack, MSG_NOSIGNAL);
    }
    if (manner_ == PeerManner::hugePacket) {
      const unsigned char kHeader[] = {0x30, 0xff, 0xff, 0xff, 0x7f};
      ::send(client, kHeader, sizeof kHeader, MSG_NOSIGNAL);
      std::string body(1 << 16, '\0');
      for (int sent = 0; sent < 8192; ++sent) {
        if (::send(client, body.data(), body.size(), MSG_NOSIGNAL) <= 0) return;
      }
      return;
    }
    // Reads what comes until the client goes (or the test ends).
    pollfd ready{client, POLLIN, 0};
    while (!stopping_) {
      if (::poll(&ready, 1, 100) > 0 && ::recv(client, bytes, sizeof bytes, 0) <= 0) return;
    }
  }

  PeerManner manner_;
  int listener_ = -1;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

/// The peak resident size of a running process, in kB.
long peakResidentKb(pid_t pid) {
  std::string status = readFileBytes("/proc/" + std::to_string(pid) + "/status").value_or("");
  std::smatch peak;
  if (!std::regex_search(status, peak, std::regex(R"(VmHWM:\s+(\d+) kB)"))) return -1;
  return std::stol(peak[1]);
}

TEST_F(MqttTest, BrokerThatSendsAHugePacketCannotGrowTheProcess) {
  // The same run without a broker, for the size to compare with.
  long alone = 0;
  {
    SimInstrument sim(dir, {"--source", "ramp:1:1"}, "alone");
    RunRequest request = publishing(sim, {"-N4", "-I1", "-Falone.txt"}, "");
    ProgramRun run(request);
    ASSERT_TRUE(run.waitForOutput(" 3 ", 20s));
    alone = peakResidentKb(run.pid());
    EXPECT_TRUE(run.finish().end.exitedWith(0));
  }
  FakeBroker hostile(PeerManner::hugePacket);
  SimInstrument sim(dir, {"--source", "ramp:1:1"});
  ProgramRun run(
      publishing(sim, {"-N4", "-I1"}, "mqtt://127.0.0.1:" + std::to_string(hostile.port) + "/lab/x"));
  ASSERT_TRUE(run.waitForOutput(" 3 ", 20s));
  long attacked = peakResidentKb(run.pid());
  RunResult result = run.finish();
  EXPECT_GT(alone, 0);
  EXPECT_LT(attacked, alone + 16 * 1024) << "peak " << attacked << " kB against " << alone << " kB alone";
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::readingsNotPublished))) << result.end;
  EXPECT_NE(result.standardError.find("mevrak: broker 127.0.0.1:" + std::to_string(hostile.port) +
                                      " sent a packet of 268435460 bytes, more than the 65536 this client "
                                      "takes; the connection is dropped and made again"),
            std::string::npos)
      << result.standardError;
}

TEST_F(MqttTest, KeyWithABrokerThatNeverAnswersEndsTheRunAtOnce) {
  FakeBroker silent(PeerManner::silent);
  SimInstrument sim(dir, {"--source", "ramp:1:1"});
  RunRequest request =
      publishing(sim, {"-N100", "-I1"}, "mqtt://127.0.0.1:" + std::to_string(silent.port) + "/lab/stop");
  request.input = InputKind::terminal;
  ProgramRun run(request);
  ASSERT_TRUE(run.waitForOutput(" 2 ", 20s));
  auto stopped = std::chrono::steady_clock::now();
  run.sendKeys(" ");
  RunResult result = run.finish();
  // Well under the 5 s the wait for acknowledgements would take.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s);
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::readingsNotPublished))) << result.end;
  EXPECT_TRUE(std::regex_search(
      result.standardError, std::regex("mevrak: broker 127\\.0\\.0\\.1:\\d+ not connected at the stop: \\d+ "
                                       "readings not published \\(the results file has every reading\\)")))
      << result.standardError;
  EXPECT_TRUE(pathExists(dir.file("MEVRAK.TXT")));
}

TEST_F(MqttTest, SecondKeyOrStopSignalEndsTheWaitForAcknowledgements) {
  for (bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "key");
    TempDir own;
    FakeBroker unacknowledging(PeerManner::unacknowledging);
    SimInstrument sim(own, {"--source", "ramp:1:1"});
    RunRequest request = publishing(sim, {"-N100", "-I1"},
                                    "mqtt://127.0.0.1:" + std::to_string(unacknowledging.port) + "/lab/stop");
    request.workingDirectory = own.path();
    request.input = InputKind::terminal;
    ProgramRun run(request);
    ASSERT_TRUE(run.waitForOutput(" 2 ", 20s));
    auto stopped = std::chrono::steady_clock::now();
    run.sendKeys(" ");
    ASSERT_TRUE(run.waitForOutput("Logging terminated", 5s));
    // Connected, so the end waits for the acknowledgements that never come.
    std::this_thread::sleep_for(500ms);
    if (signal) {
      run.sendSignal(SIGTERM);
    } else {
      run.sendKeys(" ");
    }
    RunResult result = run.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 4s);
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::readingsNotPublished))) << result.end;
    EXPECT_NE(result.standardError.find("did not acknowledge"), std::string::npos) << result.standardError;
  }
}

/// The bridge configuration shipped for a site broker, pointed at the central broker on `port` of 127.0.0.1.
std::string shippedBridge(int port) {
  std::string shipped =
      readFileBytes(std::string(MEVRAK_SOURCE_DIR) + "/docs/mosquitto-site-bridge.conf").value_or("");
  EXPECT_NE(shipped.find("address central.lab:1883\n"), std::string::npos);
  return std::regex_replace(shipped, std::regex("address central\\.lab:1883"),
                            "address 127.0.0.1:" + std::to_string(port));
}

TEST_F(MqttTest, ThreeBenchesThroughABridgeWhoseCentralBrokerRestartsLoseNoReading) {
  TempDir centralDir;
  TempDir siteDir;
  Broker central(centralDir);
  Broker site(siteDir, shippedBridge(central.port));
  Subscriber subscriber(central.port, "lab/#");
  struct Bench {
    TempDir dir;
    std::optional<SimInstrument> sim;
    std::optional<ProgramRun> run;
  };
  std::vector<Bench> benches(3);
  for (std::size_t k = 0; k < benches.size(); ++k) {
    Bench& bench = benches[k];
    bench.sim.emplace(bench.dir, std::vector<std::string>{"--source", "ramp:1:1"});
    RunRequest request =
        publishing(*bench.sim, {"-N5", "-I1"}, plain(site, "lab/bench" + std::to_string(k + 1)));
    request.workingDirectory = bench.dir.path();
    bench.run.emplace(request);
  }
  ASSERT_FALSE(subscriber.payloadsOn("lab/bench1", 1).empty()) << site.log();
  central.stop();
  std::this_thread::sleep_for(3s);
  central.start();
  for (std::size_t k = 0; k < benches.size(); ++k) {
    SCOPED_TRACE(k + 1);
    RunResult result = benches[k].run->finish();
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  }
  for (std::size_t k = 0; k < benches.size(); ++k) {
    std::string topic = "lab/bench" + std::to_string(k + 1);
    SCOPED_TRACE(topic);
    // QoS 1 through the bridge: each reading at least once, in order of first arrival.
    std::vector<int> numbers;
    for (std::size_t count = 5; count <= 10 && numbers.size() < 5; ++count) {
      numbers.clear();
      std::set<int> seen;
      for (const ReadingFields& reading : readingsOf(subscriber.payloadsOn(topic, count))) {
        if (seen.insert(reading.n).second) numbers.push_back(reading.n);
      }
    }
    EXPECT_EQ(numbers, oneTo(5)) << site.log() << central.log();
  }
}

/// A flat JSON object's members, each as its JSON text; nothing when `text` is not one object of strings,
/// numbers, true, false and null.
std::optional<std::map<std::string, std::string>> flatJsonObject(const std::string& text) {
  static const std::regex kNumber(R"(-?(0|[1-9]\d*)(\.\d+)?([eE][-+]?\d+)?)");
  std::size_t at = 0;
  auto blanks = [&] {
    at = text.find_first_not_of(" \t\r\n", at) == std::string::npos ? text.size()
                                                                    : text.find_first_not_of(" \t\r\n", at);
  };
  auto stringAt = [&]() -> std::optional<std::string> {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    std::size_t start = at++;
    while (at < text.size() && text[at] != '"') {
      if (static_cast<unsigned char>(text[at]) < 0x20) return std::nullopt;
      if (text[at] == '\\') {
        ++at;
        if (at >= text.size() || std::string("\"\\/bfnrtu").find(text[at]) == std::string::npos)
          return std::nullopt;
      }
      ++at;
    }
    if (at >= text.size()) return std::nullopt;
    return text.substr(start, ++at - start);
  };
  std::map<std::string, std::string> members;
  blanks();
  if (at >= text.size() || text[at++] != '{') return std::nullopt;
  blanks();
  if (at < text.size() && text[at] == '}') return members;
  for (;;) {
    blanks();
    std::optional<std::string> key = stringAt();
    if (!key) return std::nullopt;
    blanks();
    if (at >= text.size() || text[at++] != ':') return std::nullopt;
    blanks();
    std::string value;
    if (std::optional<std::string> string = stringAt()) {
      value = *string;
    } else {
      std::size_t end = text.find_first_of(",} \t\r\n", at);
      if (end == std::string::npos) return std::nullopt;
      value = text.substr(at, end - at);
      at = end;
      if (value != "true" && value != "false" && value != "null" && !std::regex_match(value, kNumber))
        return std::nullopt;
    }
    members[key->substr(1, key->size() - 2)] = value;
    blanks();
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '}') {
      ++at;
      blanks();
      return at == text.size() ? std::optional(members) : std::nullopt;
    }
    if (text[at++] != ',') return std::nullopt;
  }
}

/// What the shipped Telegraf configuration asks of each message.
struct TelegrafRules {
  std::string timestampPath;
  std::regex timestamp;
  std::vector<std::pair<std::string, std::string>> fields;  ///< path and type
  std::vector<std::string> tags;
};

TelegrafRules shippedTelegrafRules() {
  std::string configuration =
      readFileBytes(std::string(MEVRAK_SOURCE_DIR) + "/docs/telegraf-mevrak.conf").value_or("");
  TelegrafRules rules;
  std::istringstream lines(configuration);
  std::string section;
  static const std::regex kSetting(R"re(^\s*(\w+) = "([^"]*)")re");
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[[") != std::string::npos) section = line;
    std::smatch setting;
    if (!std::regex_search(line, setting, kSetting)) continue;
    std::string name = setting[1], value = setting[2];
    if (name == "timestamp_path") rules.timestampPath = value;
    if (name == "timestamp_format") {
      // Go's reference time as a pattern of the texts it stands for.
      std::string pattern;
      const std::pair<const char*, const char*> kParts[] = {
          {"2006", R"(\d{4})"},   {"Z07:00", R"((Z|[+-]\d\d:\d\d))"},
          {".000", R"(\.\d{3})"}, {"01", R"(\d\d)"},
          {"02", R"(\d\d)"},      {"15", R"(\d\d)"},
          {"04", R"(\d\d)"},      {"05", R"(\d\d)"}};
      for (std::size_t at = 0; at < value.size();) {
        bool matched = false;
        for (auto [part, replacement] : kParts) {
          if (value.compare(at, std::strlen(part), part) == 0) {
            pattern += replacement;
            at += std::strlen(part);
            matched = true;
            break;
          }
        }
        if (!matched) pattern += std::string("\\") + value[at++];
      }
      rules.timestamp = std::regex(pattern);
    }
    if (name == "path" && section.find(".field]]") != std::string::npos) rules.fields.push_back({value, ""});
    if (name == "type" && section.find(".field]]") != std::string::npos) rules.fields.back().second = value;
    if (name == "path" && section.find(".tag]]") != std::string::npos) rules.tags.push_back(value);
  }
  return rules;
}

TEST_F(MqttTest, EveryReadingParsesUnderTheShippedTelegrafRules) {
  TelegrafRules rules = shippedTelegrafRules();
  ASSERT_EQ(rules.timestampPath, "time");
  ASSERT_EQ(rules.fields,
            (std::vector<std::pair<std::string, std::string>>{{"reading", "float"}, {"n", "int"}}));
  ASSERT_EQ(rules.tags, (std::vector<std::string>{"unit", "run", "status"}));
  // Whole numbers, a failed reading, a large and a small one.
  writeFileBytes(dir.file("replies"), "0\n-2\ngarbage\n1.0000E-06\n9.99E+36\n");
  SimInstrument sim(dir, {"--replies-file", dir.file("replies")});
  Broker broker(dir);
  Subscriber subscriber(broker.port, "lab/+");
  RunResult result = runProgram(publishing(sim, {"-N5", "-I1"}, plain(broker, "lab/telegraf")));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  std::vector<std::string> messages = subscriber.payloadsOn("lab/telegraf", 5);
  ASSERT_EQ(messages.size(), 5u);
  static const std::regex kFloat(R"(-?(0|[1-9]\d*)(\.\d+|(\.\d+)?[eE][-+]?\d+))");
  static const std::regex kInt(R"(-?(0|[1-9]\d*))");
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    std::optional<std::map<std::string, std::string>> members = flatJsonObject(message);
    ASSERT_TRUE(members.has_value()) << "not a flat JSON object";
    ASSERT_TRUE(members->contains(rules.timestampPath));
    const std::string& time = members->at(rules.timestampPath);
    EXPECT_TRUE(std::regex_match(time.substr(1, time.size() - 2), rules.timestamp)) << time;
    for (const auto& [path, type] : rules.fields) {
      ASSERT_TRUE(members->contains(path)) << path;
      const std::string& value = members->at(path);
      // null is left out of the metric; anything else must convert.
      if (value == "null") continue;
      const std::regex& pattern = type == "float" ? kFloat : kInt;
      EXPECT_TRUE(std::regex_match(value, pattern)) << path << " (" << type << ") = " << value;
    }
    for (const std::string& path : rules.tags) {
      ASSERT_TRUE(members->contains(path)) << path;
      const std::string& value = members->at(path);
      EXPECT_TRUE(value == "null" || value.starts_with('"')) << path << " = " << value;
    }
  }
  EXPECT_EQ(flatJsonObject(messages[2])->at("reading"), "null");
  EXPECT_EQ(flatJsonObject(messages[0])->at("reading"), "0.0");
}

/// A certificate authority and a server certificate for localhost and 127.0.0.1, made here; a broker with a
/// TLS listener beside its plain one.
class MqttTlsTest : public MqttTest {
 protected:
  void SetUp() override {
    runTool(dir, {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=mevrak test CA", "-keyout", "ca.key", "-out", "ca.pem"});
    writeFileBytes(dir.file("server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    runTool(dir, {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                  "server.key", "-out", "server.csr"});
    runTool(dir, {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                  "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem"});
    tlsPort = freePort();
    broker.emplace(dir, "listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + dir.file("ca.pem") +
                            "\ncertfile " + dir.file("server.pem") + "\nkeyfile " + dir.file("server.key") +
                            "\n");
    ASSERT_TRUE(eventually([this] { return accepts(tlsPort); }, 10s)) << broker->log();
  }
  std::string secure(const std::string& topic) const {
    return "mqtts://localhost:" + std::to_string(tlsPort) + "/" + topic;
  }

  int tlsPort = 0;
  std::optional<Broker> broker;
};

TEST_F(MqttTlsTest, ServerCheckedAgainstTheGivenCaFile) {
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1"});
  Subscriber subscriber(broker->port, "lab/tls/#");
  RunResult result = runProgram(
      publishing(sim, {"-N2", "-I1"}, secure("lab/tls"), {"MEVRAK_MQTT_CAFILE=" + dir.file("ca.pem")}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  EXPECT_EQ(numbersOf(readingsOf(subscriber.payloadsOn("lab/tls", 2))), oneTo(2));
}

TEST_F(MqttTlsTest, ServerTheSystemsAuthoritiesDoNotKnowGetsNoReading) {
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1"});
  Subscriber subscriber(broker->port, "lab/tls/#");
  RunResult result = runProgram(publishing(sim, {"-N2", "-I1"}, secure("lab/tls")));
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::readingsNotPublished)))
      << result.end << result.standardError;
  EXPECT_NE(result.standardError.find("not reached"), std::string::npos) << result.standardError;
  EXPECT_NE(result.standardError.find("certificate verify failed"), std::string::npos)
      << result.standardError;
  EXPECT_NE(result.standardError.find("did not acknowledge 2 readings"), std::string::npos)
      << result.standardError;
  EXPECT_TRUE(subscriber.payloadsOn("lab/tls", 1, 0s).empty());
  // The results file has them all the same.
  EXPECT_TRUE(pathExists(dir.file("MEVRAK.TXT")));
}

TEST_F(MqttTest, WrongPasswordIsSaidWithoutThePassword) {
  writeFileBytes(dir.file("passwords"), "");
  runTool(dir, {"mosquitto_passwd", "-b", dir.file("passwords"), "bench", "right-horse-battery"});
  // The plain listener is open to all; the guarded one asks for a password.
  int guarded = freePort();
  Broker broker(dir,
                "listener " + std::to_string(guarded) + " 127.0.0.1\nallow_anonymous false\npassword_file " +
                    dir.file("passwords") + "\n",
                "per_listener_settings true\n");
  ASSERT_TRUE(eventually([&] { return accepts(guarded); }, 10s)) << broker.log();
  SimInstrument sim(dir, {"--no-pace", "--source", "ramp:1:1"});
  RunResult result =
      runProgram(publishing(sim, {"-N2", "-I1"}, "mqtt://127.0.0.1:" + std::to_string(guarded) + "/lab/pw",
                            {"MEVRAK_MQTT_USER=bench", "MEVRAK_MQTT_PASSWORD=wrong-staple-secret"}));
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::readingsNotPublished)))
      << result.end << result.standardError;
  EXPECT_NE(result.standardError.find("refused the connection for user bench"), std::string::npos)
      << result.standardError;
  EXPECT_NE(result.standardError.find("did not acknowledge 2 readings"), std::string::npos)
      << result.standardError;
  EXPECT_EQ(result.standardError.find("wrong-staple-secret"), std::string::npos) << result.standardError;
  EXPECT_EQ(result.standardOutput.find("wrong-staple-secret"), std::string::npos);
}

TEST_F(MqttTest, UnusableSettingIsRefusedBeforeTheInstrumentIsTouched) {
  struct Case {
    std::vector<std::string> environment;
    std::string standardError;
  };
  const Case cases[] = {
      {{"MEVRAK_MQTT=http://broker/lab"},
       "mevrak: MEVRAK_MQTT=http://broker/lab: the scheme is not mqtt:// or mqtts://; no run starts\n"},
      {{"MEVRAK_MQTT=mqtt://broker"},
       "mevrak: MEVRAK_MQTT=mqtt://broker: no topic (mqtt://HOST[:PORT]/TOPIC); no run starts\n"},
      {{"MEVRAK_MQTT=mqtt://broker/lab/+/x"},
       "mevrak: MEVRAK_MQTT=mqtt://broker/lab/+/x: a topic to publish on has no + or #; no run starts\n"},
      {{"MEVRAK_MQTT=mqtts://broker/lab", "MEVRAK_MQTT_CAFILE=missing.pem"},
       "mevrak: MEVRAK_MQTT_CAFILE=missing.pem: cannot be read (No such file or directory); no run starts\n"},
      {{"MEVRAK_MQTT=mqtt://bench:hunter2@broker/lab"},
       "mevrak: MEVRAK_MQTT: a user name or password in the address is not taken (give them in "
       "MEVRAK_MQTT_USER "
       "and MEVRAK_MQTT_PASSWORD); no run starts\n"},
      {{"MEVRAK_MQTT=mqtt://broker/lab\tbench"},
       "mevrak: MEVRAK_MQTT=mqtt://broker/lab?bench: the topic holds a control character (0x09) at byte 4; "
       "no run starts\n"},
      {{"MEVRAK_MQTT=mqtt://broker/lab/\xc3\xa4\x80"},
       "mevrak: MEVRAK_MQTT=mqtt://broker/lab/\xc3\xa4?: the topic is not UTF-8 text from byte 7; no run "
       "starts\n"},
      // A FIFO would hold the open until a writer came.
      {{"MEVRAK_MQTT=mqtts://broker/lab", "MEVRAK_MQTT_CAFILE=ca.fifo"},
       "mevrak: MEVRAK_MQTT_CAFILE=ca.fifo: is a FIFO, not a file of certificates; no run starts\n"},
      {{"MEVRAK_MQTT=mqtts://broker/lab", "MEVRAK_MQTT_CAFILE=/dev/null"},
       "mevrak: MEVRAK_MQTT_CAFILE=/dev/null: is a device, not a file of certificates; no run starts\n"},
  };
  ASSERT_EQ(::mkfifo(dir.file("ca.fifo").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.front());
    SimInstrument sim(dir, {"--no-pace"});
    RunRequest request;
    request.arguments = {"-N2", "-I1"};
    request.workingDirectory = dir.path();
    request.environment = c.environment;
    request.environment.push_back("MEVRAK_COM1=" + sim.linkPath());
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::refused))) << result.end;
    EXPECT_EQ(result.standardError, c.standardError);
    EXPECT_EQ(sim.receivedBytes(), "");
    EXPECT_FALSE(pathExists(dir.file("dmm1.tmp")));
  }
}

}  // namespace
}  // namespace mevrak::e2e
