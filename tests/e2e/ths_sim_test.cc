// The simulated instrument on a real pseudo-terminal, and the harness pieces the other end-to-end tests stand
// on.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace mevrak::e2e {
namespace {

using std::chrono::steady_clock;

// Starts the instrument simulator as a separate process, talks to it through its terminal device
// and checks replies, timing, exit status and the log of received bytes against what the options
// ask for. A typical simulator test builds a SimInstrument, opens its link with a DevicePeer, and
// goes through query() or readings() for the exchange. The scope of the peer matters, since the
// simulator ends by itself once its peer closes the device. The E2eHarness tests put the shell in
// the simulator's place to pin down terminals, pipes, environment and time-outs, and the last test
// compares the help text with the rendered manual page.
constexpr char kDefaultIdentity[] = "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05";
// Three commands joined on one line that draw a single reply, so the tests that count replies
// count this query once.
constexpr char kSettingsQuery[] = ":VERBOSE 0;:HEADER 1;:DMM?";

/// Replaces each "{dir}" in `text` by the test directory.
std::string inDir(const TempDir& dir, std::string text) {
  // The search starts again from the front after each replacement, so it ends only because the
  // directory's path does not itself hold "{dir}". The 5 is the length of that mark.
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir.path());
  return text;
}

// Each test gets its own fixture object and so its own directory; simulators started one after
// another within a test share it.
class ThsSimTest : public ::testing::Test {
 protected:
  /// Sends one command line as mevrak does and reads the reply up to its CR.
  static DeviceRead query(DevicePeer& peer, const std::string& command) {
    // The bytes returned still hold the closing CR, which is why expectations append "\r". With
    // --crlf the LF would stay unread and come first in the next reply, so that test reads up to
    // LF instead.
    peer.send(command + "\r\n");
    return peer.readUntil('\r');
  }

  /// The reply texts of `count` readings.
  static std::vector<std::string> readings(DevicePeer& peer, int count) {
    // Stops at the first reply that does not end in a CR, so a silent simulator costs one wait and
    // not `count` of them. The caller then gets a shorter list, which fails its comparison of size
    // or content.
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
      DeviceRead reply = query(peer, "DMM:VAL?");
      EXPECT_EQ(reply.end, ReadEnd::complete) << "reading " << i;
      if (reply.end != ReadEnd::complete) break;
      // A complete read ends in the CR, so there is a byte to remove even when the reply text
      // itself is empty.
      reply.bytes.pop_back();
      texts.push_back(reply.bytes);
    }
    return texts;
  }

  TempDir dir_;
};

TEST_F(ThsSimTest, AnswersIdentityAndSettingsQueries) {
  struct Case {
    std::vector<std::string> options;
    std::string identity;
    std::string settings;
  };
  // Texts given by option must come back unchanged, with their commas, semicolon and trailing
  // space. Empty settings still draw a reply, a bare CR. The second and third cases cover both
  // ways of writing an option, "--id TEXT" and "--id=TEXT".
  const Case cases[] = {
      {{"--no-pace"}, kDefaultIdentity, ":DMM:FUNCTION DCV;RANGE AUTO"},
      {{"--no-pace", "--id", "ACME,THS 730A, odd;text ", "--settings", ""}, "ACME,THS 730A, odd;text ", ""},
      {{"--no-pace", "--id=tek ths720", "--settings=:DMM:FUNC ACV"}, "tek ths720", ":DMM:FUNC ACV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity);
    SimInstrument sim(dir_, c.options);
    ASSERT_TRUE(sim.started());
    DevicePeer peer(sim.linkPath());
    ASSERT_TRUE(peer.isOpen());
    EXPECT_EQ(query(peer, "*IDN?").bytes, c.identity + "\r");
    EXPECT_EQ(query(peer, kSettingsQuery).bytes, c.settings + "\r");
    EXPECT_EQ(query(peer, "*IDN?").bytes, c.identity + "\r") << "asked again";
  }
  // The first case has shown that the simulator sends exactly this text, so checking the constant
  // is enough to know that the default identity names a THS 7xx model.
  EXPECT_NE(std::string(kDefaultIdentity).find("THS 7"), std::string::npos);
}

TEST_F(ThsSimTest, GivesReadingsFromEachSource) {
  // In a values file blank lines and surrounding spaces are skipped and the last line needs no
  // line end, leaving 1.5, -0.002 and 7. In a replies file each line is sent as it stands, so the
  // blank one is an empty reply. Both start over when used up.
  writeFileBytes(dir_.file("values"), "1.5\n\n  -2e-3 \n7");
  writeFileBytes(dir_.file("replies"), "+1.25E+00\n\ngarbage\n1E999\n");
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> replies;
  };
  // The numbers after a source's name are start and step for ramp, and amplitude, period in
  // readings and offset for sine. So sine:2:4:1 gives 1 + 2 sin(2πi/4): 1, 3, 1, -1, 1. Without
  // the third number the offset is 0. The values file is cycled after its third value, the replies
  // file after its fourth.
  const Case cases[] = {
      {{"--source", "constant:2.5"}, {"2.5000E+00", "2.5000E+00", "2.5000E+00"}},
      {{"--source", "ramp:1:-0.5"}, {"1.0000E+00", "5.0000E-01", "0.0000E+00", "-5.0000E-01"}},
      {{"--source", "sine:2:4:1"}, {"1.0000E+00", "3.0000E+00", "1.0000E+00", "-1.0000E+00", "1.0000E+00"}},
      {{"--source", "sine:1000:4"}, {"0.0000E+00", "1.0000E+03"}},
      {{"--source", "ramp:0:0.25", "--format", "plain"}, {"0", "0.25", "0.5", "0.75", "1"}},
      {{"--source", "constant:-1234.5678", "--format", "plain"}, {"-1234.5678"}},
      {{"--values-file", "{dir}/values"}, {"1.5000E+00", "-2.0000E-03", "7.0000E+00", "1.5000E+00"}},
      {{"--values-file", "{dir}/values", "--format", "plain"}, {"1.5", "-0.002", "7", "1.5"}},
      {{"--replies-file", "{dir}/replies"}, {"+1.25E+00", "", "garbage", "1E999", "+1.25E+00"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = {"--no-pace"};
    for (const std::string& option : c.options) options.push_back(inDir(dir_, option));
    // Index 0 is --no-pace and 1 the option's name, so 2 is its value, such as "ramp:1:-0.5". A
    // new case needs at least one option with a separate value, or this reads past the end.
    SCOPED_TRACE(options[2]);
    SimInstrument sim(dir_, options);
    ASSERT_TRUE(sim.started());
    DevicePeer peer(sim.linkPath());
    EXPECT_EQ(readings(peer, static_cast<int>(c.replies.size())), c.replies);
  }
}

TEST_F(ThsSimTest, NoiseIsSeededAndHasTheAskedSpread) {
  // A new simulator for each call makes the noise start again from its seed; two samples taken
  // from one running simulator would differ even with the same seed.
  auto sample = [&](const std::string& source) {
    SimInstrument sim(dir_, {"--no-pace", "--source", source});
    DevicePeer peer(sim.linkPath());
    return readings(peer, 200);
  };
  // The source reads as mean 10, deviation 2, seed 42. The same seed must repeat all 200 readings,
  // and seed 43 must give others.
  std::vector<std::string> first = sample("noise:10:2:42");
  EXPECT_EQ(sample("noise:10:2:42"), first);
  EXPECT_NE(sample("noise:10:2:43"), first);
  ASSERT_EQ(first.size(), 200u);
  double sum = 0;
  double squares = 0;
  for (const std::string& text : first) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // The whole text must be used up by the conversion; anything left behind the number would stop
    // it early and leave `end` on that character.
    ASSERT_EQ(*end, '\0') << text;
    sum += value;
    squares += value * value;
  }
  double mean = sum / 200;
  // The deviation is the root of the mean square less the squared mean, so one pass over the
  // readings is enough.
  double deviation = std::sqrt(squares / 200 - mean * mean);
  // The mean of 200 independent readings with deviation 2 strays by about 2/√200 = 0.14, so 0.5
  // leaves some three and a half times that. With the seed fixed the outcome does not change from
  // run to run.
  EXPECT_NEAR(mean, 10, 0.5);
  EXPECT_NEAR(deviation, 2, 0.4);
}

TEST_F(ThsSimTest, GarbageRepliesHoldNoNumber) {
  SimInstrument sim(dir_, {"--no-pace", "--garbage"});
  DevicePeer peer(sim.linkPath());
  EXPECT_EQ(query(peer, "*IDN?").bytes, std::string(kDefaultIdentity) + "\r") << "only readings are garbage";
  std::vector<std::string> replies = readings(peer, 30);
  ASSERT_EQ(replies.size(), 30u);
  for (const std::string& reply : replies) {
    ASSERT_FALSE(reply.empty());
    // No reply may begin with a character that could open a number, a sign, a decimal point, an
    // exponent or blank space before one.
    EXPECT_EQ(std::string("0123456789+-.&%# \tdDeE").find(reply[0]), std::string::npos) << reply;
    // The explicit length 3 keeps the NUL in the set; built from the literal alone, the string
    // would end before it.
    EXPECT_EQ(reply.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << reply;
  }
  EXPECT_NE(replies[0], replies[1]);
}

TEST_F(ThsSimTest, AnswersOnlyExactCommandsAndHeaderOffOnlyOnRequest) {
  {
    SimInstrument sim(dir_, {"--no-pace", "--source", "constant:1"});
    DevicePeer peer(sim.linkPath());
    // Every line here misses a known query by one detail (lower case, a trailing space, a leading
    // space, no question mark) except :HEADER 0, which draws no answer by default.
    peer.send(":HEADER 0\r\n*idn?\r\nDMM:VAL? \r\n DMM:VAL?\r\n*IDN\r\n");
    EXPECT_EQ(peer.readFor(Milliseconds(300)).bytes, "");
    // Shows that the silence came from the commands and not from a stuck simulator, and that no
    // late reply to them was waiting in front.
    EXPECT_EQ(query(peer, "DMM:VAL?").bytes, "1.0000E+00\r");
  }
  {
    SimInstrument sim(dir_, {"--no-pace", "--answer-header0", "HEADER 0 OK"});
    DevicePeer peer(sim.linkPath());
    // Both lines go out at once, so the replies must also come in the order of the commands.
    peer.send(":HEADER 0\r\n*IDN?\r\n");
    EXPECT_EQ(peer.readUntil('\r').bytes, "HEADER 0 OK\r");
    EXPECT_EQ(peer.readUntil('\r').bytes, std::string(kDefaultIdentity) + "\r");
  }
}

TEST_F(ThsSimTest, EndsRepliesWithCrLfOnRequest) {
  SimInstrument sim(dir_, {"--no-pace", "--crlf", "--source", "constant:0.5"});
  DevicePeer peer(sim.linkPath());
  peer.send("*IDN?\r\nDMM:VAL?\r\n");
  EXPECT_EQ(peer.readUntil('\n').bytes, std::string(kDefaultIdentity) + "\r\n");
  EXPECT_EQ(peer.readUntil('\n').bytes, "5.0000E-01\r\n");
  // Nothing may follow the second LF, so each reply has just one line end.
  EXPECT_EQ(peer.readFor(Milliseconds(100)).bytes, "");
}

TEST_F(ThsSimTest, TakesLinesEndedByCrOrLfAndLogsEveryByteReceived) {
  SimInstrument sim(dir_, {"--no-pace", "--source", "ramp:1:1"});
  DevicePeer peer(sim.linkPath());
  // The length 12 is needed because the literal begins with a NUL: eight bytes of junk and two CR
  // LF pairs. With 9, 9, 2 and 10 bytes behind them the whole is 42 bytes holding three queries,
  // ended by CR, by LF and by both.
  const std::string sent =
      std::string("\x00\xff\x1a junk\r\n\r\n", 12) + "DMM:VAL?\r" + "DMM:VAL?\n" + "\n\r" + "DMM:VAL?\r\n";
  peer.send(sent);
  // The ramp numbers the replies: 1, 2, 3 and then silence mean that each query was answered once
  // and that the junk and the empty lines between CR and LF drew nothing.
  EXPECT_EQ(peer.readUntil('\r').bytes, "1.0000E+00\r");
  EXPECT_EQ(peer.readUntil('\r').bytes, "2.0000E+00\r");
  EXPECT_EQ(peer.readUntil('\r').bytes, "3.0000E+00\r");
  EXPECT_EQ(peer.readFor(Milliseconds(100)).bytes, "");
  // The log is compared only after it has reached the full length, as the bytes arrive in the
  // simulator's own time.
  EXPECT_TRUE(sim.waitForReceived(sent.size()));
  EXPECT_EQ(sim.receivedBytes(), sent);
}

TEST_F(ThsSimTest, FallsSilentAfterTheGivenNumberOfReplies) {
  SimInstrument sim(dir_, {"--no-pace", "--silent-after", "2"});
  DevicePeer peer(sim.linkPath());
  EXPECT_EQ(query(peer, "*IDN?").end, ReadEnd::complete);
  EXPECT_EQ(query(peer, kSettingsQuery).end, ReadEnd::complete);
  // The identity and the settings have used up the two replies, so neither of these queries may be
  // answered, though the process keeps running.
  peer.send("DMM:VAL?\r\n*IDN?\r\n");
  EXPECT_EQ(peer.readFor(Milliseconds(500)).bytes, "");
  EXPECT_TRUE(sim.running());
  // Silence does not stop the reading: the log must still grow to 52 bytes, the four commands with
  // their CR LF.
  EXPECT_TRUE(sim.waitForReceived(7 + 28 + 10 + 7));
}

TEST_F(ThsSimTest, HangsUpAtTheQueryAfterTheGivenNumberOfReplies) {
  SimInstrument sim(dir_, {"--no-pace", "--hangup-after", "1"});
  DevicePeer peer(sim.linkPath());
  EXPECT_EQ(query(peer, "*IDN?").bytes, std::string(kDefaultIdentity) + "\r");
  // Draws no reply of its own, so the identity stays the only reply sent when the next query
  // comes.
  peer.send(":HEADER 0\r\n");
  DeviceRead reply = query(peer, "DMM:VAL?");
  // The hang-up takes the place of the reply; no part of a reading may come before it.
  EXPECT_EQ(reply.end, ReadEnd::hungUp);
  EXPECT_EQ(reply.bytes, "");
  EXPECT_TRUE(sim.waitForEnd().exitedWith(0));
  EXPECT_FALSE(pathExists(sim.linkPath()));
}

TEST_F(ThsSimTest, GoesAwayBehindTheGivenReplyAndComesBackAtTheSameLinkAsAnotherInstrument) {
  // "2:1500" means that the device goes after the second reply and stays away for 1500 ms; the
  // identity and one reading are those two replies.
  SimInstrument sim(dir_, {"--no-pace", "--source", "ramp:1:1", "--replug-after", "2:1500", "--replug-id",
                           "TEKTRONIX,THS 730A"});
  {
    DevicePeer peer(sim.linkPath());
    EXPECT_EQ(query(peer, "*IDN?").bytes, std::string(kDefaultIdentity) + "\r");
    EXPECT_EQ(query(peer, "DMM:VAL?").bytes, "1.0000E+00\r") << "the reply goes out whole first";
    steady_clock::time_point gone = steady_clock::now();
    // The read has up to 3000 ms, but the hang-up must be seen in less than 1500 ms, the time the
    // device is to be away.
    EXPECT_EQ(peer.readFor(Milliseconds(3000)).end, ReadEnd::hungUp);
    EXPECT_LT(steady_clock::now() - gone, Milliseconds(1500));
    EXPECT_TRUE(eventually([&] { return !pathExists(sim.linkPath()); }, Milliseconds(1000)))
        << "the link goes with the device";
  }
  // The same path is polled until it exists again. The first peer has been closed by now at the
  // end of its block, and the simulator has to outlive that.
  EXPECT_TRUE(eventually([&] { return pathExists(sim.linkPath()); }, Milliseconds(5000)));
  EXPECT_TRUE(sim.running());
  DevicePeer again(sim.linkPath());
  EXPECT_EQ(query(again, "*IDN?").bytes, "TEKTRONIX,THS 730A\r");
  // The first device gave out 1, so the ramp goes on with 2 and 3; a restarted source would give 1
  // and 2.
  EXPECT_EQ(readings(again, 2), (std::vector<std::string>{"2.0000E+00", "3.0000E+00"}))
      << "the readings go on from where they were";
  // Closed by hand because `again` would otherwise live to the end of the test, behind the wait
  // for the exit that its closing brings about.
  again.close();
  EXPECT_TRUE(sim.waitForEnd().exitedWith(0)) << "it ends when the peer closes the new device";
}

TEST_F(ThsSimTest, SendsOneReplyLateWithTheRepliesAfterItInOrderBehindIt) {
  SimInstrument sim(dir_, {"--no-pace", "--source", "ramp:1:1", "--late-reply", "2:600"});
  DevicePeer peer(sim.linkPath());
  EXPECT_EQ(query(peer, "*IDN?").bytes, std::string(kDefaultIdentity) + "\r");
  // Taken before the queries are sent, so the measured time covers the whole 600 ms delay; taken
  // afterwards it could come out short.
  steady_clock::time_point start = steady_clock::now();
  peer.send("DMM:VAL?\r\nDMM:VAL?\r\n");
  // Halfway through the delay nothing has come, not even the reply to the second query, which must
  // wait behind the late one.
  EXPECT_EQ(peer.readFor(Milliseconds(300)).bytes, "");
  EXPECT_EQ(peer.readUntil('\r').bytes, "1.0000E+00\r");
  EXPECT_GE(steady_clock::now() - start, Milliseconds(600));
  EXPECT_EQ(peer.readUntil('\r').bytes, "2.0000E+00\r");
  EXPECT_EQ(query(peer, "DMM:VAL?").bytes, "3.0000E+00\r") << "only the one is late";
}

TEST_F(ThsSimTest, SendsALineNobodyAskedForRightBehindTheGivenReply) {
  struct Case {
    std::string option;
    std::string line;
  };
  // The number is the reply behind which the line goes out and the text after the colon is the
  // line; without a text it is "UNASKED".
  for (const Case& c : {Case{"2:ALERT 5", "ALERT 5\r"}, Case{"2", "UNASKED\r"}}) {
    SCOPED_TRACE(c.option);
    SimInstrument sim(dir_, {"--no-pace", "--unasked-after", c.option});
    DevicePeer peer(sim.linkPath());
    EXPECT_EQ(query(peer, "*IDN?").bytes, std::string(kDefaultIdentity) + "\r");
    // After the first reply there must still be silence, so the count is kept and the line does
    // not come early.
    EXPECT_EQ(peer.readFor(Milliseconds(200)).bytes, "");
    // The read stops at the settings' own CR, which leaves the unasked line for the next read and
    // shows the order of the two.
    EXPECT_EQ(query(peer, kSettingsQuery).bytes, ":DMM:FUNCTION DCV;RANGE AUTO\r");
    EXPECT_EQ(peer.readUntil('\r').bytes, c.line);
  }
}

TEST_F(ThsSimTest, EndsCleanlyOnSigtermWithOrWithoutAPeer) {
  {
    SimInstrument sim(dir_, {});
    ASSERT_TRUE(sim.started());
    std::this_thread::sleep_for(Milliseconds(200));
    EXPECT_TRUE(sim.running()) << "no peer has come yet";
    ProcessEnd end = sim.stop();
    EXPECT_TRUE(end.exitedWith(0)) << end;
    EXPECT_FALSE(pathExists(sim.linkPath()));
  }
  {
    // The 20 s delay is far longer than the 2 s given to stop(), so the signal has to break into
    // the delay; waiting it out would fail.
    SimInstrument sim(dir_, {"--delay", "20000"});
    DevicePeer peer(sim.linkPath());
    peer.send("*IDN?\r\n");
    // Waits for the 7 bytes of "*IDN?" with its CR LF, so that the signal comes after the query
    // has arrived and not before.
    ASSERT_TRUE(sim.waitForReceived(7));
    ProcessEnd end = sim.stop(Milliseconds(2000));
    EXPECT_TRUE(end.exitedWith(0)) << "in the middle of a reply delay: " << end;
    EXPECT_FALSE(pathExists(sim.linkPath()));
  }
}

TEST_F(ThsSimTest, EndsWhenThePeerClosesTheDeviceWithEveryByteLogged) {
  SimInstrument sim(dir_, {"--no-pace"});
  {
    DevicePeer peer(sim.linkPath());
    EXPECT_EQ(query(peer, "*IDN?").end, ReadEnd::complete);
    // No reply is read after this, so the bytes may still be unread in the device when the peer
    // closes. They must reach the log before the simulator ends.
    peer.send(":HEADER 0\r\n");  // closed at once, as a program that ends right after sending
  }
  EXPECT_TRUE(sim.waitForEnd().exitedWith(0));
  EXPECT_FALSE(pathExists(sim.linkPath()));
  EXPECT_EQ(sim.receivedBytes(), "*IDN?\r\n:HEADER 0\r\n");
}

TEST_F(ThsSimTest, PacesRepliesAtLineSpeedAndDelaysThemOnRequest) {
  using Microseconds = std::chrono::microseconds;
  struct Case {
    std::vector<std::string> options;
    // Only a lower bound: a busy machine can make a reply later but never earlier. The third case
    // adds both parts, 100 ms of delay and 52.05 ms of line time.
    Microseconds least;
  };
  // The identity and its CR are 50 bytes: 52.08 ms at 1.0417 ms a byte.
  const Case cases[] = {{{}, Microseconds(52'050)},
                        {{"--no-pace", "--delay", "300"}, Microseconds(300'000)},
                        {{"--delay", "100"}, Microseconds(152'050)}};
  for (const Case& c : cases) {
    // back() needs a vector that is not empty, and the first case has no options.
    SCOPED_TRACE(c.options.empty() ? "paced" : c.options.back());
    SimInstrument sim(dir_, c.options);
    DevicePeer peer(sim.linkPath());
    steady_clock::time_point start = steady_clock::now();
    DeviceRead reply = query(peer, "*IDN?");
    Microseconds took = std::chrono::duration_cast<Microseconds>(steady_clock::now() - start);
    EXPECT_EQ(reply.bytes, std::string(kDefaultIdentity) + "\r");
    EXPECT_GE(took.count(), c.least.count());
  }
}

TEST_F(ThsSimTest, PrintsTheDevicePathWithoutALink) {
  RunRequest request;
  request.program = THS_SIM_BINARY;
  request.arguments = {"--no-pace"};
  request.input = InputKind::devNull;
  request.output = OutputKind::pipe;
  request.timeout = Milliseconds(10000);
  ProgramRun run(request);
  // The line end shows that the path has been printed whole; a shorter wait could pick up part of
  // it. It is then cut off to leave a name that can be opened.
  ASSERT_TRUE(run.waitForOutput("\n"));
  std::string path = run.output();
  path.pop_back();
  {
    DevicePeer peer(path);
    ASSERT_TRUE(peer.isOpen()) << path;
    EXPECT_TRUE(::isatty(peer.descriptor()));
    EXPECT_EQ(query(peer, "*IDN?").bytes, std::string(kDefaultIdentity) + "\r");
    // Sent while the peer is still open, since closing the peer would end the simulator by itself
    // and the signal would prove nothing.
    run.sendSignal(SIGTERM);
    RunResult result = run.finish();
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
    EXPECT_EQ(result.standardOutput, path + "\n");
    EXPECT_EQ(result.standardError, "");
  }
}

TEST_F(ThsSimTest, RefusesBadOptionsWithStatusTwo) {
  writeFileBytes(dir_.file("bad-values"), "1\nabc\n");
  writeFileBytes(dir_.file("empty"), "");
  // Besides unknown names and missing values, the list holds counts that must start at 1, negative
  // times, a flag given a value, sources with too few or impossible numbers, and files that are
  // missing, empty or hold a line that is no number.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--delay"},
      {"--delay", "-5"},
      {"--silent-after", "2x"},
      {"--late-reply", "2"},
      {"--late-reply", "0:100"},
      {"--late-reply", "2:-1"},
      {"--unasked-after", "0"},
      {"--unasked-after", "x:TEXT"},
      {"--replug-after", "3"},
      {"--replug-after", "0:100"},
      {"--replug-id", "OTHER"},
      {"--replug-garbled"},
      {"--format", "hex"},
      {"--crlf=1"},
      {"--source", "wave:1"},
      {"--source", "ramp:1"},
      {"--source", "sine:1:0"},
      {"--source", "noise:0:1:-1"},
      {"--source", "constant:inf"},
      {"--values-file", "{dir}/missing"},
      {"--values-file", "{dir}/bad-values"},
      {"--replies-file", "{dir}/empty"},
      {"--source", "constant:1", "--values-file", "{dir}/bad-values"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    RunRequest request;
    request.program = THS_SIM_BINARY;
    for (const std::string& argument : arguments) request.arguments.push_back(inDir(dir_, argument));
    request.input = InputKind::devNull;
    request.output = OutputKind::pipe;
    // If a bad option were accepted the simulator would go on running; the time limit turns that
    // into a failure of this case instead of a hang.
    request.timeout = Milliseconds(5000);
    RunResult result = runProgram(request);
    SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
    EXPECT_TRUE(result.end.exitedWith(2)) << result.end;
    EXPECT_EQ(result.standardOutput, "");
    // rfind from position 0 can match only at the very start, so the message must begin with the
    // program's name.
    EXPECT_EQ(result.standardError.rfind("ths-sim: ", 0), 0u) << result.standardError;
  }
  RunRequest help;
  help.program = THS_SIM_BINARY;
  help.arguments = {"--help"};
  help.output = OutputKind::pipe;
  RunResult result = runProgram(help);
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  EXPECT_EQ(result.standardOutput.rfind("Usage: ths-sim", 0), 0u);
  for (const char* option :
       {"--hangup-after", "--late-reply", "--unasked-after", "--replug-after", "--replug-id"}) {
    EXPECT_NE(result.standardOutput.find(option), std::string::npos) << option;
  }
}

// The harness itself, with the shell as the program.

TEST(E2eHarness, RunsWithKeysOnATerminal) {
  RunRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c",
                       "test -t 0 && test -t 1 && stty raw -echo && printf 'ready\\n' && "
                       "head -c 3 && printf ' done %s' \"$(stty size)\""};
  request.input = InputKind::terminal;
  request.output = OutputKind::terminal;
  request.terminalRows = 25;
  request.terminalColumns = 80;
  request.timeout = Milliseconds(10000);
  ProgramRun run(request);
  // The shell prints this only after stty has made the terminal raw. A key sent sooner could meet
  // the old settings, where \x03 is an interrupt and not a byte to read.
  ASSERT_TRUE(run.waitForOutput("ready"));
  run.sendKeys("ab\x03");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  // After "stty raw" the terminal no longer turns LF into CR LF.
  EXPECT_EQ(result.standardOutput, "ready\nab\x03 done 25 80");
  // With standard output on the terminal, both captures hold the same bytes.
  EXPECT_EQ(result.terminalOutput, result.standardOutput);
  ASSERT_TRUE(result.terminalSettingsBefore && result.terminalSettingsAfter);
  EXPECT_NE(result.terminalSettingsBefore->c_lflag & ECHO, 0u);
  EXPECT_EQ(result.terminalSettingsAfter->c_lflag & (ECHO | ICANON), 0u) << "left raw by the shell";
}

TEST(E2eHarness, TerminalOutputProcessingAsOpenedOrRaw) {
  for (TerminalOutput mode : {TerminalOutput::asOpened, TerminalOutput::raw}) {
    RunRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", "printf 'a\\nb\\r\\n'"};
    request.input = InputKind::devNull;
    request.output = OutputKind::terminal;
    request.terminalOutput = mode;
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
    // A terminal as opened puts a CR before every LF, even one that already has a CR: "b\r\n"
    // arrives as "b\r\r\n". In raw mode the bytes pass unchanged.
    EXPECT_EQ(result.standardOutput, mode == TerminalOutput::raw ? "a\nb\r\n" : "a\r\nb\r\r\n");
  }
}

TEST(E2eHarness, PassesInputEnvironmentAndDirectoryAndCapturesBothOutputs) {
  TempDir dir;
  RunRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c",
                       "cat; printf '%s|%s|%s' \"$MEVRAK_COM1\" \"${DISPLAY-none}\" \"$(pwd)\" >&2; exit 3"};
  request.environment = {"MEVRAK_COM1=/dev/null", "DISPLAY=:99"};
  // DISPLAY is both set and unset in this request; the ":99" expected below shows that the value
  // set wins, where the shell would print "none" for a missing one.
  request.unsetEnvironment = {"DISPLAY"};
  request.workingDirectory = dir.path();
  request.input = InputKind::bytes;
  // The length 5 carries the text past its NUL. As cat stops only at the end of its input, the run
  // also shows that the input is closed after these bytes.
  request.inputBytes = std::string("x\0y\r\n", 5);
  request.outputPath = dir.file("out");
  RunResult result = runProgram(request);
  EXPECT_TRUE(result.end.exitedWith(3)) << result.end;
  EXPECT_EQ(result.standardOutput, request.inputBytes);
  EXPECT_EQ(readFileBytes(dir.file("out")), request.inputBytes);
  EXPECT_EQ(result.standardError, "/dev/null|:99|" + dir.path());
}

TEST(E2eHarness, EmptyPipeStaysOpenAndDevNullEnds) {
  RunRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", "if IFS= read -r line; then printf 'got %s' \"$line\"; else printf 'end'; fi"};
  request.output = OutputKind::pipe;
  {
    ProgramRun run(request);
    std::this_thread::sleep_for(Milliseconds(100));
    // Both branches of the script print something, so empty output means that `read` has neither
    // got a line nor met the end of its input.
    EXPECT_EQ(run.output(), "") << "the read must still wait";
    run.sendKeys("key\n");
    EXPECT_EQ(run.finish().standardOutput, "got key");
  }
  // Only the input changes: /dev/null is at its end at once, `read` fails and the other branch
  // prints.
  request.input = InputKind::devNull;
  EXPECT_EQ(runProgram(request).standardOutput, "end");
}

TEST(E2eHarness, KillsARunThatOutlivesItsTimeOut) {
  RunRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", "sleep 30"};
  request.timeout = Milliseconds(200);
  ProcessEnd end;
  steady_clock::time_point start = steady_clock::now();
  // The harness reports a time-out as a test failure of its own. The macro catches that failure
  // and requires its text to hold "still running", so this test passes only if the report was
  // made.
  EXPECT_NONFATAL_FAILURE(end = runProgram(request).end, "still running");
  EXPECT_EQ(end.kind, ProcessEnd::Kind::timedOut);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10)) << "its child is killed too";
}

/// A program of that name from PATH, or empty.
std::string fromPath(const std::string& name) {
  // The first folder of PATH with an executable of that name wins, as in a shell. An unset PATH
  // counts as empty and finds nothing.
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

TEST(ThsSimManualTest, TheManualPageNamesEveryOptionOfTheHelpAndRendersWithoutAWarning) {
  RunRequest help;
  help.program = THS_SIM_BINARY;
  help.arguments = {"--help"};
  RunResult usage = runProgram(help);
  ASSERT_TRUE(usage.end.exitedWith(0)) << usage.end;
  std::vector<std::string> options;
  // Takes only lines with exactly two spaces before the option and captures the name alone,
  // without the value that may follow.
  static const std::regex kOptionLine(R"(^  (--[a-z0-9-]+))");
  std::istringstream lines(usage.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (std::regex_search(line, found, kOptionLine)) options.push_back(found[1]);
  }
  // Guards the loop over the options below: if the help's layout changed and the pattern matched
  // nothing, that loop would pass with nothing checked.
  ASSERT_GE(options.size(), 20u) << usage.standardOutput;

  std::string groff = fromPath("groff");
  if (groff.empty()) GTEST_SKIP() << "no groff to render the page";
  RunRequest render;
  render.program = groff;
  // -ww turns on all warnings, which the empty standard error then rules out. HY=0 stops
  // hyphenation, which could split an option's name, and the -P flags keep escape sequences and
  // overstriking out of the text that is searched.
  render.arguments = {"-ww", "-man", "-rHY=0", "-Tascii", "-P-cbou", MEVRAK_SOURCE_DIR "/man/ths-sim.1"};
  RunResult page = runProgram(render);
  ASSERT_TRUE(page.end.exitedWith(0)) << page.end;
  EXPECT_EQ(page.standardError, "");
  // Each option stands as the tag of its own paragraph.
  for (const std::string& option : options)
    EXPECT_NE(page.standardOutput.find("\n       " + option), std::string::npos) << option;
  // Words that ran together make one long word: none of the page's own is this long.
  std::istringstream words(page.standardOutput);
  for (std::string word; words >> word;) EXPECT_LE(word.size(), 32u) << word;
}

}  // namespace
}  // namespace mevrak::e2e
