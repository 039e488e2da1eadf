#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/DiagnosticChannel.h"
#include "definition/ReaderReport.h"
#include "definition/RecordWriters.h"

namespace quorvane::testing {

// Collects the texts written to the diagnostic channel.
class CapturingChannel final : public DiagnosticChannel {
 public:
  void Write(std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

// Record writers that log each call as one line and answer from a script.
class RecordingWriters final : public RecordWriters {
 public:
  bool AddOriginalCourseRecord(const std::string& database, const std::string& id, const std::string& name,
                               std::int32_t topics, std::int32_t actions) override {
    calls.push_back("Original(" + database + "|" + id + "|" + name + "|" + std::to_string(topics) + "|" +
                    std::to_string(actions) + ")");
    return original_result;
  }
  bool AddCourseBlockRecords(const std::string& database, const CourseBlockValues& block) override {
    if (log_block_calls) {
      std::string call = "Block(" + database + "|" + block.course_id + "|" + block.name + "|" +
                         block.parent_course_id + "|" + block.audio_mode + "|" + block.toolbar_display + "|" +
                         block.assistant + "|" + block.quiz_status + "|" + block.pre_post_status + "|" +
                         block.feedback_level;
      for (const auto& name : block.module_names) call += "|" + name;
      calls.push_back(call + ")");
    }
    return RecordWriters::AddCourseBlockRecords(database, block);
  }
  bool AddSubCourseRecord(const std::string& database, const std::string& id, const std::string& name,
                          const std::string& parent, const std::string& audio, const std::string& toolbar,
                          const std::string& feedback, const std::string& assistant, const std::string& quiz,
                          const std::string& pre_post) override {
    calls.push_back("Course(" + database + "|" + id + "|" + name + "|" + parent + "|" + audio + "|" + toolbar + "|" +
                    feedback + "|" + assistant + "|" + quiz + "|" + pre_post + ")");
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
  bool log_block_calls = false;  // AddCourseBlockRecords logs "Block(...)" in key table order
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
  void BlockEnded(const BlockInfo& block, bool result) override {
    events.push_back("ended " + Name(block) + (result ? " true" : " false"));
  }

  std::vector<std::string> events;

 private:
  static std::string Name(const BlockInfo& block) {
    return (block.kind == BlockKind::kCourse ? "course@" : "original@") + std::to_string(block.marker_line);
  }
};

}  // namespace quorvane::testing
