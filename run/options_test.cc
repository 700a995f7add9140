/*
 * Checks how program arguments become run options and what the user is told about values that were
 * changed or words that were not read. commandTextFrom turns the arguments into one upper-case
 * text, readOptions searches that text, and the note functions also get the raw arguments, so they
 * can quote words as written. Rows that feed readOptions directly are therefore in upper case
 * already. Notes are compared after errorLineFor, so the expected lines carry the program's
 * prefix.
 */
#include "run/options.h"

#include <gtest/gtest.h>

#include "core/error_line.h"
#include "core/test_kit.h"

namespace mevrak {
namespace {

// Words are joined with one blank, leading blanks go, and the text ends at the first carriage
// return or after 126 characters. An empty first word leaves just its joining blank, which is
// trimmed with the others.
TEST(CommandTextTest, JoinsCutsTrimsAndUpperCases) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{"-c2", "-v"}, "-C2 -V"},
      {{"", "  -n5"}, "-N5"},
      {{"\t-n5 "}, "\t-N5 "},                               // a leading tab stays, trailing blanks too
      {{"-fdata.txt", "\xc3\xa9"}, "-FDATA.TXT \xc3\xa9"},  // only a to z change
      {{"-n5\rrest"}, "-N5"},
      {{std::string(130, 'x')}, std::string(126, 'X')},
  };
  for (const Case& c : cases) EXPECT_EQ(commandTextFrom(c.arguments), c.expected);
}

struct OptionsCase {
  const char* commandText;
  std::int16_t commPort;
  std::int32_t sampleLimit;
  std::int32_t intervalSeconds;
  // Twelve characters in each row: a shorter name is filled with blanks, a longer one is cut.
  const char* resultsName;
  // -G sets graphAfter, a graph once logging is done; -O sets graphOnly, a graph with no logging.
  bool verbose, graphAfter, graphOnly;
};

TEST(ReadOptionsTest, EveryRuleOfTheSearch) {
  // The first match anywhere in the text decides, even inside a file name: -FRUN-N5.TXT -N20 gives
  // a limit of 5. -C takes the single character after it, so -C12 is port 1 and -C 2 reads the
  // blank as 0. -N takes at most six characters, so 1234567 becomes 123456. Halves go to the even
  // neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  const OptionsCase cases[] = {
      {"", 1, 100, 10, "MEVRAK.TXT  ", false, false, false},
      {"-C2 -V", 2, 100, 10, "MEVRAK.TXT  ", true, false, false},
      {"-FDATA.TXT", 1, 100, 10, "DATA.TXT    ", false, false, false},
      {"-C12", 1, 100, 10, "MEVRAK.TXT  ", false, false, false},
      {"-C 2", 0, 100, 10, "MEVRAK.TXT  ", false, false, false},
      {"-N5 -C", 0, 5, 10, "MEVRAK.TXT  ", false, false, false},
      {"-N1234567", 1, 123456, 10, "MEVRAK.TXT  ", false, false, false},
      {"-N 50", 1, 50, 10, "MEVRAK.TXT  ", false, false, false},
      {"-N50 -I2", 1, 50, 2, "MEVRAK.TXT  ", false, false, false},
      {"-N2.5", 1, 2, 10, "MEVRAK.TXT  ", false, false, false},
      {"-N3.5 -I-5", 1, 4, -5, "MEVRAK.TXT  ", false, false, false},
      {"-N0 -I0", 1, 0, 0, "MEVRAK.TXT  ", false, false, false},
      {"-FDATA.TXT -N5", 1, 5, 10, "DATA.TXT    ", false, false, false},
      {"-N5 -FDATA.TXT", 1, 5, 10, "DATA.TXT    ", false, false, false},
      {"-FRESULTS12345.DAT", 1, 100, 10, "RESULTS12345", false, false, false},
      {"-F -N5", 1, 5, 10, "            ", false, false, false},
      {"-FLOG-V.TXT", 1, 100, 10, "LOG-V.TXT   ", true, false, false},
      {"-FRUN-N5.TXT -N20", 1, 5, 10, "RUN-N5.TXT  ", false, false, false},
      {"-O -G", 1, 100, 10, "MEVRAK.TXT  ", false, true, true},
      {"-NABC", 1, 0, 10, "MEVRAK.TXT  ", false, false, false},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.commandText);
    RunOptions options = readOptions(c.commandText);
    EXPECT_EQ(options.commPort, c.commPort);
    EXPECT_EQ(options.sampleLimit, c.sampleLimit);
    EXPECT_EQ(options.intervalSeconds, c.intervalSeconds);
    EXPECT_EQ(options.resultsName, c.resultsName);
    EXPECT_EQ(options.verbose, c.verbose);
    EXPECT_EQ(options.graphAfter, c.graphAfter);
    EXPECT_EQ(options.graphOnly, c.graphOnly);
  }
}

// The limit and the interval are 32-bit, at most 2,147,483,647, so 9E9 and 1E10 overflow. A
// percent sign is a type mismatch, whether it follows a number or stands in its place.
TEST(ReadOptionsTest, ValuesThatDoNotFitRaise) {
  struct Case {
    const char* commandText;
    int number;
  };
  for (Case c : {Case{"-N9E9", error::overflow}, Case{"-I1E10", error::overflow},
                 Case{"-C%", error::typeMismatch}, Case{"-N2.5%", error::typeMismatch}}) {
    EXPECT_EQ(errorOf([&] { readOptions(c.commandText); }), c.number) << c.commandText;
  }
}

TEST(OptionNotesTest, EachValueTheRulesChangeIsSaidOnce) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> notes;
  };
  // Rounding is noted before a limit of 0 or below, so -N0.4 earns two notes in that order.
  // RESULTS1234 has 11 characters and fits. 123 x's, a blank and -N5 make 127 characters: the cut
  // takes the 5 and leaves -N without a number.
  const Case cases[] = {
      {{}, {}},
      {{"-N5", "-I2", "-Frun.txt", "-C2"}, {}},
      {{"-FRESULTS12345.DAT"}, {"mevrak: results file name cut to 12 characters: RESULTS12345"}},
      {{"-FRESULTS1234"}, {}},
      {{"-Nabc"}, {"mevrak: -N holds no number: the limit is 0, and 1 reading is taken"}},
      {{"-N0"}, {"mevrak: -N0: a limit of 0 or below takes 1 reading"}},
      {{"-N-5"}, {"mevrak: -N-5: a limit of 0 or below takes 1 reading"}},
      {{"-N2.5"}, {"mevrak: -N2.5 rounded to 2 readings"}},
      {{"-N0.4"},
       {"mevrak: -N.4 rounded to 0 readings", "mevrak: -N0: a limit of 0 or below takes 1 reading"}},
      {{"-I1.5"}, {"mevrak: -I1.5 rounded to whole seconds: logs at 2 s"}},
      {{"-I", "-N3"}, {"mevrak: -I holds no number: the interval is 0 s"}},
      {{"-O", "-N0", "-I1.5"}, {}},  // no logging: only the name matters
      {{"-O", "-FRESULTS12345.DAT"}, {"mevrak: results file name cut to 12 characters: RESULTS12345"}},
      {{std::string(123, 'x'), "-N5"},
       {"mevrak: command line cut to 126 characters: the rest is not read",
        "mevrak: -N holds no number: the limit is 0, and 1 reading is taken"}},
      {{std::string(125, 'x')}, {}},
      {{"-N5\r-I2"}, {"mevrak: command line cut at its carriage return: the rest is not read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(commandTextFrom(c.arguments));
    std::vector<std::string> lines;
    for (const std::string& note : optionNotes(c.arguments, readOptions(commandTextFrom(c.arguments))))
      lines.push_back(errorLineFor(note));
    EXPECT_EQ(lines, c.notes);
  }
}

TEST(IgnoredWordNotesTest, EachWordNoRuleReadsIsNamedOnceAsWritten) {
  const std::string notOption = " is not an option; mevrak -? lists them";
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> named;
  };
  // -N reads past a blank, so it takes the separate word 5; -C reads only the blank after it,
  // which leaves 2 unread. Repeats of one spelling are named once, but -X and -x count as two. In
  // the last row 124 x's and a blank leave room for one character of the next word.
  const Case cases[] = {
      {{}, {}},
      {{"-N5", "-I2", "-Frun.txt", "-C2", "-V", "-G"}, {}},
      {{"--samples=3", "-N3"}, {"--samples=3"}},
      {{"-X", "-x", "-X"}, {"-X", "-x"}},
      // The seed's rules read "-N 5" as 5 readings and "-C 2" as port 0.
      {{"-N", "5", "-C", "2"}, {"2"}},
      {{"-N5", "junk"}, {"junk"}},
      {{"-N 5 7"}, {}},  // a blank inside the number: 57, as the reading rule takes it
      {{"-N12345678"}, {}},
      {{"-FLOG-V.TXT", "extra"}, {"extra"}},
      {{"-F", "name.txt"}, {"name.txt"}},  // -F ends at the blank: a name of blanks
      {{"-V", "-v", "x-Vx"}, {}},          // a flag is read wherever it is
      {{"-N5", "-N7", "-c1", "-C2"},
       {"-N7 is not read; the first -N decides", "-C2 is not read; the first -C decides"}},
      {{"-I", "-N3"}, {}},
      {{"  lead", "-N3"}, {"lead"}},
      {{std::string(124, 'x'), "beyond"}, {std::string(124, 'x'), "b"}},  // the cut word as the rules see it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(commandTextFrom(c.arguments));
    std::vector<std::string> expected;
    // An entry that already says it is not read is a whole sentence; a bare word gets the shared
    // ending.
    for (const std::string& word : c.named)
      expected.push_back("mevrak: " + word +
                         (word.find(" is not read") == std::string::npos ? notOption : ""));
    std::vector<std::string> lines;
    for (const std::string& note : ignoredWordNotes(c.arguments)) lines.push_back(errorLineFor(note));
    EXPECT_EQ(lines, expected);
  }
}

// Looked for among the raw arguments and matched as a whole, so a longer word or a file name
// containing it does not count.
TEST(VersionTest, OnlyTheWordItself) {
  EXPECT_TRUE(wantsVersion({"-N3", "--version"}));
  EXPECT_FALSE(wantsVersion({"--version2"}));
  EXPECT_FALSE(wantsVersion({"-F--version"}));
}

// -FA-H.TXT asks for the usage because -H counts inside a name too; -FHELP does not, having no
// dash before its H.
TEST(UsageTest, AskedForAnywhereAndLinedUp) {
  EXPECT_TRUE(wantsUsage("-?"));
  EXPECT_TRUE(wantsUsage("-N5 -H"));
  EXPECT_TRUE(wantsUsage("-FA-H.TXT"));
  EXPECT_FALSE(wantsUsage("-N5 -FHELP"));
  auto lines = usageLines("0.96");
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "mevrak v0.96");
  // Columns count from 0: descriptions start at 17 and defaults at 42.
  EXPECT_EQ(lines[4].find("commport"), 17u);
  EXPECT_EQ(lines[4].find("default"), 42u);
  EXPECT_EQ(lines[7], "    -Fname       file name for results    default mevrak.txt");
}

TEST(UsageTest, ALoggingRunIsNeitherTheUsageNorTheGraphAlone) {
  EXPECT_TRUE(asksForLogging(""));
  EXPECT_TRUE(asksForLogging("-N5 -I2 -G"));
  EXPECT_FALSE(asksForLogging("-O -FRUN1.TXT"));
  EXPECT_FALSE(asksForLogging("-FLOG-O.TXT"))
      << "an option inside the name counts, as when reading the options";
  EXPECT_FALSE(asksForLogging("-N5 -?"));
  EXPECT_FALSE(asksForLogging("-H"));
}

// The usage wins over a graph, because the run ends once the usage is printed.
TEST(UsageTest, AGraphIsAskedForByOOrGButNotWithTheUsage) {
  EXPECT_TRUE(asksForGraph("-O -FRUN1.TXT"));
  EXPECT_TRUE(asksForGraph("-N5 -I2 -G"));
  EXPECT_TRUE(asksForGraph("-FLOG-G.TXT")) << "an option inside the name counts here too";
  EXPECT_FALSE(asksForGraph("-N5 -I2"));
  EXPECT_FALSE(asksForGraph(""));
  EXPECT_FALSE(asksForGraph("-O -?"));
}

}  // namespace
}  // namespace mevrak
