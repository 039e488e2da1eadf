/*
 * Feeds small definition texts from memory to the reader and checks which lines begin, end or
 * break off a block. WalkFile joins the reader to recorders and hands back three lists for one
 * text: the storing calls, the texts written and the reader's events. The tests compare these
 * lists, in which order counts as well as content.
 */
#include <gtest/gtest.h>

#include "app/LoadReport.h"
#include "definition/DefinitionReader.h"
#include "definition/FileSources.h"
#include "support/Recorders.h"

namespace quorvane {
namespace {

using testing::CapturingChannel;
using testing::RecordingReport;
using testing::RecordingBlocks;
using Lines = std::vector<std::string>;

struct Walk {
  Lines calls;
  Lines texts;   // what the program writes
  Lines events;  // what the reader reports
};

Walk WalkFile(const std::string& text) {
  CapturingChannel channel;
  LoadReport texts(channel);
  RecordingReport events;
  // The walk's own events: blocks and skipped lines, not a block's keys.
  struct Walked final : ReaderReport {
    // A local struct cannot use WalkFile's own variables, so the recorder comes in by reference;
    // it is declared before walked and so outlives it.
    explicit Walked(ReaderReport& events) : events(events) {}
    void BlockBegun(const BlockInfo& block) override { events.BlockBegun(block); }
    void LineSkipped(std::size_t line, std::string_view t, const BlockInfo* block) override {
      events.LineSkipped(line, t, block);
    }
    void BlockAbandoned(const BlockInfo& block, std::size_t line, AbandonReason reason, const KeyRule* key,
                        std::string_view value) override {
      events.BlockAbandoned(block, line, reason, key, value);
    }
    ReaderReport& events;
  } walked(events);
  RecordingBlocks blocks;
  // Blocks log into the same list as the reader, so the two keep one order: "begun original@9",
  // then "ended original@9 true".
  blocks.events = &events.events;
  blocks.report = &texts;
  LineReader file(MakeMemorySource(text));
  DefinitionReader(walked).ProcessFile(file, blocks);
  return {blocks.writers.calls, channel.texts, events.events};
}

TEST(DefinitionWalkTest, SkipsEverythingButMarkersOutsideBlocks) {
  const Walk walk = WalkFile(
      "\n"
      "   \t \n"
      "; a comment\n"
      "  ;#NewCourse\n"
      "#END\n"
      "CourseID C0\n"
      "#newcourse\n"
      "#NewCourse ; comment\n"
      " \t#NewOriginalCourse \r\n"
      "OriginalCourseID OC1\n"
      "#END\n");
  EXPECT_EQ(walk.calls, Lines{"Original(db|OC1||0|0)"});
  EXPECT_EQ(walk.texts, Lines{"Found Original Course definition."});
  EXPECT_EQ(walk.events, (Lines{"skipped 5 outside: #END", "skipped 6 outside: CourseID C0",
                                "skipped 7 outside: #newcourse", "skipped 8 outside: #NewCourse ; comment",
                                "begun original@9", "ended original@9 true"}));
}

TEST(DefinitionWalkTest, EmptyAndCommentOnlyFilesWriteNothing) {
  for (const char* text : {"", "; only\n\n  ;comment\n", "\xEF\xBB\xBF"}) {
    const Walk walk = WalkFile(text);
    EXPECT_TRUE(walk.texts.empty()) << text;
    EXPECT_TRUE(walk.calls.empty()) << text;
  }
}

TEST(DefinitionWalkTest, BlocksInFileOrderWithTheirTexts) {
  const Walk walk = WalkFile(
      "#NewOriginalCourse\nOriginalCourseID OC1\n#END\n"
      "#NewCourse\nCourseID C1\nAudioMode loud\nModuleName \"skipped\"\n#END\n"
      "#NewCourse\nCourseID C2\n#END\n");
  // Three blocks give four texts: the failure of C1 is told before the next block is found, and
  // does not stop the walk.
  EXPECT_EQ(walk.texts, (Lines{"Found Original Course definition.", "Found Course definition.",
                               "ProcessCourseDefinition returned FALSE.", "Found Course definition."}));
  EXPECT_EQ(walk.calls, (Lines{"Original(db|OC1||0|0)", "Course(db|C2||||||||)", "Modules(db|C2)"}));
}

TEST(DefinitionWalkTest, AbandonedBlockLeavesItsRestToTheWalk) {
  // The rest of the abandoned block is skipped, but a marker in it still
  // begins the next block.
  const Walk walk = WalkFile(
      "#NewOriginalCourse\nOriginalCourseName bad\nOriginalCourseID OC1\n"
      "#NewCourse\nCourseID C1\n#END\n#END\n");
  // The second #END has no open block to close, so it is skipped without a text.
  EXPECT_EQ(walk.texts, (Lines{"Found Original Course definition.", "ProcessOriginalCourseDefinition returned FALSE.",
                               "Found Course definition."}));
  EXPECT_EQ(walk.calls, (Lines{"Course(db|C1||||||||)", "Modules(db|C1)"}));
}

TEST(DefinitionWalkTest, BlockWithoutEndSwallowsTheNextBlock) {
  const Walk walk = WalkFile(
      "#NewCourse\nCourseID C1\n"
      "#NewOriginalCourse\nOriginalCourseID OC1\nOriginalCourseName \"O\"\n#END\n"
      "#NewCourse\nCourseID C2\n#END\n");
  // Inside an open block a marker begins nothing: the lines up to the first #END belong to C1,
  // which is still stored, and OC1 never is.
  EXPECT_EQ(walk.texts, (Lines{"Found Course definition.", "Found Course definition."}));
  EXPECT_EQ(walk.calls, (Lines{"Course(db|C1||||||||)", "Modules(db|C1)", "Course(db|C2||||||||)", "Modules(db|C2)"}));
}

TEST(DefinitionWalkTest, EndOfFileInsideABlockAbandonsIt) {
  // The second text ends right after its marker, without a line end. In the third, the byte before
  // #END keeps that line from closing the block.
  for (const char* text : {"#NewCourse\nCourseID C1\nModuleName \"M\"\n", "#NewCourse", "#NewOriginalCourse\n\x1a#END\n"}) {
    const Walk walk = WalkFile(text);
    // The first text has a valid ID and a module, yet nothing is stored, since the block never
    // reached its #END.
    EXPECT_TRUE(walk.calls.empty()) << text;
    ASSERT_EQ(walk.texts.size(), 2u) << text;
    EXPECT_NE(walk.texts[1].find("returned FALSE."), std::string::npos) << text;
  }
}

TEST(DefinitionWalkTest, LineEndsDoNotChangeTheResult) {
  const std::string lf = "#NewCourse\nCourseID C1\nModuleName \"A\"\n#END\n";
  std::string crlf;
  // Both branches must be strings, as the conditional needs one common type.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(WalkFile(lf).calls, WalkFile(crlf).calls);
  EXPECT_EQ(WalkFile("\xEF\xBB\xBF" + lf).calls, WalkFile(lf).calls) << "byte-order mark";
}

}  // namespace
}  // namespace quorvane
