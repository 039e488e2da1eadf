#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/DiagnosticChannel.h"
#include "definition/ReaderReport.h"
#include "database/RecordWriters.h"
#include "database/StoreStage.h"

namespace quorvane::testing {

// Collects the texts written to the diagnostic channel.
class CapturingChannel final : public DiagnosticChannel {
 public:
  void Write(std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

// Record writers that log each call as one line and answer from a script.
// A course's values are logged in the order that the writers once took
// them as arguments: feedback level before assistant.
class RecordingWriters final : public RecordWriters {
 public:
  bool AddOriginalCourseRecord(const std::string& database, const OriginalCourseValues& block) override {
    calls.push_back("Original(" + database + "|" + block.original_course_id + "|" + block.name + "|" +
                    std::to_string(block.topic_states) + "|" + std::to_string(block.action_states) + ")");
    return original_result;
  }
  bool AddSubCourseRecord(const std::string& database, const CourseBlockValues& block) override {
    calls.push_back("Course(" + database + "|" + block.course_id + "|" + block.name + "|" + block.parent_course_id +
                    "|" + block.audio_mode + "|" + block.toolbar_display + "|" + block.feedback_level + "|" +
                    block.assistant + "|" + block.quiz_status + "|" + block.pre_post_status + ")");
    return course_result;
  }
  bool AddModuleNameRecord(const std::string& database, const std::string& id,
                           const std::vector<std::string>& modules) override {
    std::string call = "Modules(" + database + "|" + id;
    for (const auto& name : modules) call += "|" + name;
    calls.push_back(call + ")");
    return modules_result;
  }

  std::vector<std::string> calls;
  bool original_result = true;
  bool course_result = true;
  bool modules_result = true;
};

// Takes each block the reader hands over as a store stage would: its
// writers (on the database "db") run when it is finished, and its outcome
// goes to `report`, "ended course@3 true" to `events`, where given. With
// `log_blocks`, each course block is logged first as "Block(...)", its
// values in key table order.
class RecordingBlocks final : public BlockSink {
 public:
  void Take(Block& block) override {
    if (report != nullptr) report->BlockBegun(block);
    bool result = false;
    if (block.Finished()) {
      if (log_blocks && !block.IsOriginalCourse()) {
        const CourseBlockValues& course = block.course;
        std::string call = "Block(db|" + course.course_id + "|" + course.name + "|" + course.parent_course_id + "|" +
                           course.audio_mode + "|" + course.toolbar_display + "|" + course.assistant + "|" +
                           course.quiz_status + "|" + course.pre_post_status + "|" + course.feedback_level;
        for (const auto& name : course.module_names) call += "|" + name;
        writers.calls.push_back(call + ")");
      }
      result = writers.StoreBlock("db", block);
    }
    if (events != nullptr) {
      events->push_back("ended " + std::string(block.IsOriginalCourse() ? "original@" : "course@") +
                        std::to_string(block.marker_line) + (result ? " true" : " false"));
    }
    if (report != nullptr) report->BlockEnded(block, result);
  }

  RecordingWriters writers;
  std::vector<std::string>* events = nullptr;
  BlockReport* report = nullptr;
  bool log_blocks = false;
};

// Logs every report as one line: "begun 3", "skipped 4 in 3: text", ...
class RecordingReport final : public ReaderReport {
 public:
  void BlockBegun(const BlockInfo& block) override { events.push_back("begun " + Name(block)); }
  void KeyRead(const BlockInfo&, std::size_t line, const KeyRule& key, std::string_view value) override {
    events.push_back("key " + std::to_string(line) + " " + std::string(key.key) + "=" + std::string(value));
  }
  void LineSkipped(std::size_t line, std::string_view text, const BlockInfo* block) override {
    events.push_back("skipped " + std::to_string(line) + (block ? " in " + Name(*block) : std::string(" outside")) +
                     ": " + std::string(text));
  }
  void BlockAbandoned(const BlockInfo& block, std::size_t line, AbandonReason reason, const KeyRule* key,
                      std::string_view) override {
    static const char* const kReasons[] = {"no value", "tab", "quotes missing", "not allowed", "end of file"};
    events.push_back("abandoned " + Name(block) + " at " + std::to_string(line) + ": " +
                     kReasons[static_cast<int>(reason)] + (key ? " " + std::string(key->key) : std::string()));
  }
  void BlockRead(const BlockInfo& block, std::size_t end_line) override {
    events.push_back("read " + Name(block) + " to " + std::to_string(end_line));
  }

  std::vector<std::string> events;

 private:
  static std::string Name(const BlockInfo& block) {
    return (block.kind == BlockKind::kCourse ? "course@" : "original@") + std::to_string(block.marker_line);
  }
};

}  // namespace quorvane::testing
