#include "database/StoreStage.h"

#include <algorithm>
#include <utility>

namespace quorvane {
namespace {

std::size_t BytesOf(const Block& block) {
  if (block.IsOriginalCourse()) return block.original.original_course_id.size() + block.original.name.size() + 8;
  const CourseBlockValues& course = block.course;
  std::size_t bytes = 0;
  for (const std::string* text : {&course.course_id, &course.name, &course.parent_course_id, &course.audio_mode,
                                  &course.toolbar_display, &course.assistant, &course.quiz_status,
                                  &course.pre_post_status, &course.feedback_level}) {
    bytes += text->size();
  }
  for (const std::string& name : course.module_names) bytes += name.size() + 4;
  return bytes;
}

}  // namespace

StoreStage::StoreStage(DatabaseSessions& databases, std::string database, BlockReport& report)
    : databases_(databases),
      database_(std::move(database)),
      report_(report),
      writer_texts_(report),
      writers_(databases_, writer_texts_) {}

void StoreStage::Take(Block& block) {
  Session* session = databases_.Existing(database_);
  if (session != nullptr && (queued_ > 0 || session->StoresInBulk())) return Queue(block, *session);
  StoreAlone(block);
}

void StoreStage::StoreAlone(const Block& block) {
  report_.BlockBegun(block);
  if (Session* session = databases_.Existing(database_)) session->TellHeldLosses();
  const bool result = block.Finished() && writers_.StoreBlock(database_, block);
  report_.BlockEnded(block, result);
  databases_.EndOfBlock(Ended(block, result));
}

void StoreStage::Queue(Block& block, Session& session) {
  if (queued_ == batch_.size()) batch_.emplace_back();
  // The reader gets back the memory of a block stored before.
  std::swap(batch_[queued_++].block, block);
  queued_bytes_ += BytesOf(batch_[queued_ - 1].block);
  if (session.BulkDue(queued_bytes_)) StoreBatch();
}

void StoreStage::StoreBatch() {
  if (queued_ == 0) return;
  const std::size_t count = std::exchange(queued_, 0);
  queued_bytes_ = 0;
  StoreInBulk(*databases_.Existing(database_), 0, count);
}

void StoreStage::StoreInBulk(Session& session, std::size_t first, std::size_t count) {
  // A piece never shorter than this after a refusal, so that a stretch of
  // refused blocks costs few attempts.
  constexpr std::size_t kShortestPiece = 8;
  const std::size_t end = first + count;
  std::vector<std::size_t> alone;  // entries refused in bulk, ascending: each goes on its own
  std::size_t piece = count;
  bool broke = false;
  for (std::size_t i = first; i < end;) {
    if (!alone.empty() && alone.front() == i) {
      alone.erase(alone.begin());
      StoreAlone(batch_[i++].block);
      continue;
    }
    const std::size_t n = std::min(piece, (alone.empty() ? end : alone.front()) - i);
    switch (StorePiece(session, i, n)) {
      case Piece::kHandedOut:
        i += n;
        piece = std::max(2 * n, kShortestPiece);
        broke = false;
        break;
      case Piece::kRefused:
        if (const std::optional<std::size_t> refused = RefusedEntry(session, i, n)) {
          alone.insert(alone.begin(), *refused);
          piece = std::max(*refused - i, kShortestPiece);
        } else if (n == 1) {
          StoreAlone(batch_[i++].block);
        } else {
          piece = n / 2;
        }
        break;
      case Piece::kBroke:
        // Once more on the new connection; a second break, and each block
        // meets the trouble on its own.
        if (!std::exchange(broke, true)) break;
        [[fallthrough]];
      case Piece::kKeysUnknown:
        // The database cannot say what it holds: every block meets that on
        // its own.
        for (const std::size_t piece_end = i + n; i < piece_end; ++i) StoreAlone(batch_[i].block);
        broke = false;
        break;
    }
  }
}

StoreStage::Piece StoreStage::StorePiece(Session& session, std::size_t first, std::size_t count) {
  const std::size_t end = first + count;
  for (std::size_t i = first; i < end; ++i) {
    if (batch_[i].block.Finished()) CourseDatabaseWriters::AskKeys(batch_[i].block, session.BulkQuestions());
  }
  try {
    session.BeginBulk();
  } catch (const DatabaseError&) {
    session.EndBulk();
    return Piece::kKeysUnknown;
  }
  for (std::size_t i = first; i < end; ++i) {
    Queued& queued = batch_[i];
    queued.texts.clear();
    writer_texts_.Hold(&queued.texts);
    queued.result = queued.block.Finished() && writers_.StoreBlock(database_, queued.block);
    writer_texts_.Hold(nullptr);
    queued.rows_added = session.TakeRowsAdded();
  }
  switch (session.EndBulk()) {
    case Session::BulkEnd::kRefused:
      return Piece::kRefused;
    case Session::BulkEnd::kBroke:
      return Piece::kBroke;
    case Session::BulkEnd::kCommitted:
    case Session::BulkEnd::kInDoubt:
      break;
  }
  for (std::size_t i = first; i < end; ++i) {
    const Queued& queued = batch_[i];
    report_.BlockBegun(queued.block);
    if (i == first) session.TellHeldLosses();
    for (const std::string& text : queued.texts) report_.WriterText(text);
    report_.BlockEnded(queued.block, queued.result);
    session.BulkBlockEnded(Ended(queued.block, queued.result), queued.rows_added);
  }
  session.BulkHandedOut();
  return Piece::kHandedOut;
}

// The first block that added rows with the refused row's key: an original
// course by its ID; a course, or its modules, by the course's ID.
std::optional<std::size_t> StoreStage::RefusedEntry(const Session& session, std::size_t first,
                                                    std::size_t count) const {
  const std::optional<RefusedRow>& row = session.BulkRefusedRow();
  if (!row) return std::nullopt;
  const bool original_course = row->table == CourseTable::kOriginalCourse;
  for (std::size_t i = first; i < first + count; ++i) {
    const Queued& queued = batch_[i];
    if (queued.rows_added && queued.block.IsOriginalCourse() == original_course && queued.block.Id() == row->key) {
      return i;
    }
  }
  return std::nullopt;
}

void StoreStage::CommitNow() {
  StoreBatch();
  databases_.CommitNow();
}

void StoreStage::EndOfRun() {
  StoreBatch();
  databases_.EndOfRun();
}

}  // namespace quorvane
