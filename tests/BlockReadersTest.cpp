/*
 * Runs definition text from memory through DefinitionReader and compares what reaches the
 * recording writers, and what is reported, with expected lines. ReadFile is the path that the
 * tests share: it wires the recorders together, processes the text and returns the calls and the
 * events. A finished course block gives a Course call and then a Modules call, and a finished
 * original course block gives one Original call. An abandoned block gives no call at all, so the
 * tables write it as an empty list.
 */
#include <gtest/gtest.h>

#include "definition/DefinitionReader.h"
#include "definition/FileSources.h"
#include "support/Recorders.h"

namespace quorvane {
namespace {

using testing::RecordingBlocks;
using testing::RecordingReport;
using Calls = std::vector<std::string>;

// Both lists are in the order in which things happened: `calls` holds what was handed to the
// writers, `events` how the blocks ended or why they were abandoned.
struct ReadResult {
  Calls calls;
  std::vector<std::string> events;
};

// The blocks are taken by value: a caller can preset results in its own object, but finds the
// recorded calls only in the value returned.
ReadResult ReadFile(const std::string& text, RecordingBlocks blocks = {}) {
  RecordingReport report;
  // Must be set before the file is processed. The blocks and the report then add to one list,
  // which keeps their events in a common order.
  blocks.events = &report.events;
  LineReader file(MakeMemorySource(text));
  DefinitionReader(report).ProcessFile(file, blocks);
  return {blocks.writers.calls, report.events};
}

std::string CourseBlock(const std::string& body) { return "#NewCourse\n" + body + "#END\n"; }
std::string OriginalBlock(const std::string& body) { return "#NewOriginalCourse\n" + body + "#END\n"; }

// The settings stand in the file in another order than in the call, where FeedbackLevel comes
// before Assistant. Module names keep their order, and the second "Intro" is not dropped as a
// duplicate.
TEST(CourseBlockTest, KeysReachTheWritersInArgumentOrder) {
  const ReadResult run = ReadFile(CourseBlock(
      "CourseID C1\n"
      "CourseName \"First Course\"\n"
      "ParentCourseID OC1\n"
      "AudioMode AUTO\n"
      "ToolbarDisplay ICONS\n"
      "Assistant ON\n"
      "QuizStatus OFF\n"
      "PrePostStatus ON\n"
      "FeedbackLevel PARTIAL\n"
      "ModuleName \"Intro\"\n"
      "ModuleName \"Basics\"\n"
      "ModuleName \"Intro\"\n"));
  EXPECT_EQ(run.calls, (Calls{"Course(db|C1|First Course|OC1|AUTO|ICONS|PARTIAL|ON|OFF|ON)",
                              "Modules(db|C1|Intro|Basics|Intro)"}));
}

// The body is given without its marker lines, so that the tables for both kinds of block can use
// this type.
struct BlockCase {
  const char* name;
  std::string body;
  Calls calls;  // empty: the block is abandoned and nothing is passed on
};

// A line whose first word is no key of this block is skipped, but a known key with a bad value
// abandons the block. So CourseIDX C9 does no harm, while CourseID followed by a tab loses
// everything. Only a bare #END closes the block; #end and #END more do not. A missing CourseID is
// passed on as an empty text.
TEST(CourseBlockTest, EachLineSetsOnlyTheKeyItBeginsWithOrAbandonsTheBlock) {
  const BlockCase cases[] = {
      {"parent after course ID keeps the course ID",
       "CourseID C1\nParentCourseID OC1\n",
       {"Course(db|C1||OC1||||||)", "Modules(db|C1)"}},
      {"key names inside a name set nothing else",
       "CourseID C1\nCourseName \"Mixing AudioMode and CourseID\"\nModuleName \"About CourseName\"\n",
       {"Course(db|C1|Mixing AudioMode and CourseID|||||||)", "Modules(db|C1|About CourseName)"}},
      {"keys of the other block are skipped",
       "OriginalCourseID X\nOriginalCourseName \"Y\"\nCourseID C1\n",
       {"Course(db|C1||||||||)", "Modules(db|C1)"}},
      {"longer words carry no key", "CourseIDX C9\nCourseID C1\n", {"Course(db|C1||||||||)", "Modules(db|C1)"}},
      {"later value replaces earlier", "CourseID C1\nCourseID C2\n", {"Course(db|C2||||||||)", "Modules(db|C2)"}},
      {"no settings give empty texts", "CourseID C1\n", {"Course(db|C1||||||||)", "Modules(db|C1)"}},
      {"comments, blanks and markers inside are skipped",
       "  ; CourseID X\n\n \t\n#NewCourse\n#NewOriginalCourse\n#end\n#END more\nCourseID C1\n",
       {"Course(db|C1||||||||)", "Modules(db|C1)"}},
      {"every allowed setting",
       "AudioMode OFF\nToolbarDisplay TEXTICONS\nAssistant OFF\nQuizStatus ON\nPrePostStatus OFF\nFeedbackLevel NONE\n",
       {"Course(db||||OFF|TEXTICONS|NONE|OFF|ON|OFF)", "Modules(db|)"}},
      {"setting in other letter case", "CourseID C1\nAudioMode on\n", {}},
      {"setting with extra text", "FeedbackLevel FULL please\n", {}},
      {"quoted key without quotes", "CourseName First\n", {}},
      {"module name without closing quote", "ModuleName \"Intro\n", {}},
      {"key followed by a tab", "CourseID\tC1\n", {}},
      {"key followed by a tab, value with a space", "CourseID\tA B\n", {}},
      {"key alone", "ParentCourseID\n", {}},
      {"enumerated key alone", "Assistant\n", {}},
  };
  for (const auto& [name, body, calls] : cases) {
    EXPECT_EQ(ReadFile(CourseBlock(body)).calls, calls) << name;
  }
}

TEST(CourseBlockTest, EachBlockStartsWithEmptyValues) {
  // Whatever the blocks before held, a finished or an abandoned one, a block
  // passes on its own values only.
  const ReadResult run = ReadFile(
      CourseBlock("CourseID C1\nCourseName \"First course\"\nAudioMode ON\n"
                  "ModuleName \"Module one\"\nModuleName \"Module two\"\nModuleName \"Module three\"\n") +
      CourseBlock("CourseID C2\nModuleName \"Only module\"\n") +
      CourseBlock("CourseID C3\nCourseName \"Third\"\nModuleName \"Lost\"\nAssistant maybe\n") +
      CourseBlock("CourseID C4\n") +
      CourseBlock("ModuleName \"A\"\nModuleName \"B\"\n"));
  // C3 is missing because "Assistant maybe" abandons it, and its module "Lost" does not turn up
  // under C4. The last block has no ID of its own and passes an empty one, not C4.
  EXPECT_EQ(run.calls, (Calls{"Course(db|C1|First course||ON|||||)", "Modules(db|C1|Module one|Module two|Module three)",
                              "Course(db|C2||||||||)", "Modules(db|C2|Only module)",
                              "Course(db|C4||||||||)", "Modules(db|C4)",
                              "Course(db|||||||||)", "Modules(db||A|B)"}));
}

TEST(CourseBlockTest, WriterResultsDecideTheBlockResult) {
  for (const auto& [course_ok, modules_ok] : {std::pair{true, true}, {false, true}, {true, false}, {false, false}}) {
    RecordingBlocks blocks;
    blocks.writers.course_result = course_ok;
    blocks.writers.modules_result = modules_ok;
    const ReadResult run = ReadFile(CourseBlock("CourseID C1\nModuleName \"M\"\n"), blocks);
    EXPECT_EQ(run.calls.size(), 2u) << "the module writer runs whatever the course writer returned";
    // The block is true only if both writers returned true. The 1 after the @ is the line of the
    // block's marker.
    EXPECT_EQ(run.events.back(), std::string("ended course@1 ") + (course_ok && modules_ok ? "true" : "false"));
  }
}

TEST(CourseBlockTest, EachFinishedCourseBlockIsStoredWithOneCall) {
  RecordingBlocks blocks;
  // Adds a Block entry for each call that stores a whole course block; the other tests leave it
  // off and see only the writers' calls.
  blocks.log_blocks = true;
  const ReadResult run = ReadFile(
      CourseBlock("CourseID C1\nCourseName \"One\"\nParentCourseID OC1\nFeedbackLevel NONE\nModuleName \"M1\"\n"
                  "ModuleName \"M2\"\n") +
          CourseBlock("CourseID C2\nAudioMode loud\n") + OriginalBlock("OriginalCourseID OC1\n") +
          CourseBlock("CourseID C3\n"),
      blocks);
  // C2 is abandoned and has no Block entry, and neither has the original course. The two entries
  // order the settings differently: NONE comes last in Block, but third among the settings in
  // Course.
  EXPECT_EQ(run.calls, (Calls{"Block(db|C1|One|OC1||||||NONE|M1|M2)", "Course(db|C1|One|OC1|||NONE|||)",
                              "Modules(db|C1|M1|M2)", "Original(db|OC1||0|0)", "Block(db|C3||||||||)",
                              "Course(db|C3||||||||)", "Modules(db|C3)"}));
}

// A count is read from the digits at the start of the value: "12 topics" gives 12 and "many" gives
// 0. The reader passes on even -5 unchecked. Course keys are skipped here whatever their value, so
// "AudioMode on", which abandons a course block, does nothing.
TEST(OriginalCourseBlockTest, CountsAndNames) {
  const BlockCase cases[] = {
      {"all keys", "OriginalCourseID OC1\nOriginalCourseName \"Orig\"\nNoOfBlankTopicsStates 3\nNoOfBlankActionStates 2\n",
       {"Original(db|OC1|Orig|3|2)"}},
      {"number followed by text", "OriginalCourseID OC1\nNoOfBlankTopicsStates 12 topics\n", {"Original(db|OC1||12|0)"}},
      {"word count is 0", "NoOfBlankTopicsStates many\nNoOfBlankActionStates -5\n", {"Original(db|||0|-5)"}},
      {"missing counts are 0", "OriginalCourseID OC1\n", {"Original(db|OC1||0|0)"}},
      {"later values replace earlier",
       "OriginalCourseID A\nOriginalCourseID B\nNoOfBlankTopicsStates 1\nNoOfBlankTopicsStates 4\n",
       {"Original(db|B||4|0)"}},
      {"course keys inside are skipped",
       "OriginalCourseID OC1\nCourseID C1\nCourseName \"x\"\nParentCourseID P\nAudioMode on\nModuleName bad\n",
       {"Original(db|OC1||0|0)"}},
      {"key names inside the name set nothing",
       "OriginalCourseID OC1\nOriginalCourseName \"OriginalCourseID NoOfBlankTopicsStates\"\nNoOfBlankTopicsStates 2\n",
       {"Original(db|OC1|OriginalCourseID NoOfBlankTopicsStates|2|0)"}},
      {"name without quotes", "OriginalCourseName Orig\n", {}},
      {"count key alone", "NoOfBlankActionStates\n", {}},
      {"ID followed by a tab", "OriginalCourseID\tOC1\n", {}},
  };
  for (const auto& [name, body, calls] : cases) {
    EXPECT_EQ(ReadFile(OriginalBlock(body)).calls, calls) << name;
  }
}

TEST(OriginalCourseBlockTest, WriterResultIsTheBlockResult) {
  RecordingBlocks blocks;
  blocks.writers.original_result = false;
  EXPECT_EQ(ReadFile(OriginalBlock("OriginalCourseID OC1\n"), blocks).events.back(), "ended original@1 false");
}

TEST(BlockReaderReportTest, AbandonmentNamesLineAndCause) {
  const std::pair<std::string, std::string> cases[] = {
      {CourseBlock("CourseID C1\nAudioMode loud\n"), "abandoned course@1 at 3: not allowed AudioMode"},
      {CourseBlock("CourseName plain\n"), "abandoned course@1 at 2: quotes missing CourseName"},
      {CourseBlock("\nCourseID\n"), "abandoned course@1 at 3: no value CourseID"},
      {CourseBlock("CourseID\tC1\n"), "abandoned course@1 at 2: tab CourseID"},
      {"#NewOriginalCourse\nOriginalCourseID OC1\n", "abandoned original@1 at 2: end of file"},
  };
  for (const auto& [text, expected] : cases) {
    const auto events = ReadFile(text).events;
    // Searches the whole list, as other events may stand before or after the abandonment.
    EXPECT_NE(std::find(events.begin(), events.end(), expected), events.end()) << text;
  }
}

}  // namespace
}  // namespace quorvane
