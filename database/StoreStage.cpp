/*
 * Stores blocks one at a time or in batches, and words the database's failures. Take either stores
 * a block at once through StoreAlone or queues it; StoreBatch drains the queue through
 * StoreInBulk, which chooses pieces, and StorePiece, which tries one piece between BeginBulk and
 * EndBulk. Texts raised while a batched block is decided are held in its entry, and the report
 * hears them only once the piece is through. A batch that is not yet due waits until CommitNow or
 * EndOfRun drains it.
 */
#include "database/StoreStage.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "database/WaitText.h"

namespace quorvane {
namespace {

// Counts text lengths plus small fixed amounts, as a rough size for BulkDue. An original course
// with a 5-byte ID and a 10-byte name counts 5 + 10 + 8 = 23.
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

// `text` as a sentence of a longer text.
std::string Sentence(std::string text) {
  // The test for empty comes first because back() on an empty string is undefined; an empty text
  // stays empty.
  if (!text.empty() && text.back() != '.' && text.back() != '?' && text.back() != '!') text += '.';
  return text;
}

// What the short text after the full one says the database does.
std::string_view Failing(DatabaseError::Kind kind) {
  switch (kind) {
    case DatabaseError::Kind::kCannotOpen:
      return "cannot be opened";
    case DatabaseError::Kind::kTableMissing:
      return "lacks a course table";
    case DatabaseError::Kind::kGivenUp:
      return "stores no more";
    case DatabaseError::Kind::kKeptLocked:
      return "is locked for writing by another program";
    // kReadOnly ends here, with every kind that has no words of its own above.
    default:
      return "refuses to write";
  }
}

}  // namespace

void StoreStage::ErrorTexts::Failed(const std::string& database, const DatabaseError& error) {
  const std::string shown = databases_.Shown(database);
  // A lock wait returns before explained_ is touched, so it neither counts as the explained
  // failure nor makes the next one be explained again.
  if (!error.LockedTable().empty()) {
    return texts_.Write("The table " + error.LockedTable() + " of the course database " + shown +
                        " is locked by another session; the block waited " + WaitText(databases_.LockWait()) +
                        " for it, in vain: " + error.DiagnosticText());
  }
  if (!error.FailsEveryBlock()) return texts_.Write(error.DiagnosticText());
  // The same failure once more: a server that refuses to write says so in
  // words of its own the first time.
  if (explained_ && explained_->GetKind() == error.GetKind() &&
      (error.GetKind() == DatabaseError::Kind::kReadOnly || explained_->Description() == error.Description())) {
    return texts_.WriteRepeated("The course database " + shown + " " + std::string(Failing(error.GetKind())) +
                                ", as said above.");
  }
  // Only the latest failure is remembered: if failures A, B, A follow each other with different
  // descriptions, A is explained in full twice.
  explained_ = error;
  const std::string advice = databases_.Advice(database, error);
  std::string text;
  switch (error.GetKind()) {
    case DatabaseError::Kind::kCannotOpen: {
      // Opening names the database; a first statement that finds the file
      // is none does not.
      const std::string said = error.DiagnosticText();
      text = Sentence(said.find(shown) != std::string::npos ? said : "Cannot open course database " + shown + ": " + said);
      if (!advice.empty()) text += " " + advice;
      text += " No block is stored until it can be opened.";
      break;
    }
    case DatabaseError::Kind::kTableMissing:
      text = "The course database " + shown + " lacks a course table (" + error.DiagnosticText() + ")" +
             (advice.empty() ? "." : "; " + advice) + " No block that needs the table is stored.";
      break;
    case DatabaseError::Kind::kGivenUp:
      text = "The course database " + shown + " stores no more: " + Sentence(error.DiagnosticText()) +
             " The blocks after it fail at once; run the file again once the server is right.";
      break;
    case DatabaseError::Kind::kKeptLocked:
      text = "The course database " + shown + " is locked for writing: " + Sentence(error.DiagnosticText()) +
             " This block and the rest of the file are not stored; end that program, then run the file again.";
      break;
    default:
      text = "The course database " + shown + " refuses to write: " +
             (advice.empty() ? Sentence(error.DiagnosticText()) : error.DiagnosticText() + "; " + advice) +
             " No row can be added to it.";
      break;
  }
  texts_.Write(text);
}

// The initialisers rely on the order of declaration: error_texts_ refers to writer_texts_, and
// writers_ to both. The stage keeps references to the sessions and the report, so both must
// outlive it.
StoreStage::StoreStage(DatabaseSessions& databases, std::string database, BlockReport& report)
    : databases_(databases),
      database_(std::move(database)),
      report_(report),
      writer_texts_(report),
      error_texts_(databases_, writer_texts_),
      writers_(databases_, writer_texts_, nullptr, &error_texts_) {}

void StoreStage::Take(Block& block) {
  Session* session = databases_.Existing(database_);
  // While blocks wait, later ones must queue too, even if the session no longer stores in bulk;
  // otherwise they would overtake the waiting ones and break file order.
  if (session != nullptr && (queued_ > 0 || session->StoresInBulk())) return Queue(block, *session);
  StoreAlone(block);
}

void StoreStage::StoreAlone(const Block& block) {
  report_.BlockBegun(block);
  if (Session* session = databases_.Existing(database_)) session->TellHeldLosses();
  // An unfinished block never reaches the writers and ends with result false.
  const bool result = block.Finished() && writers_.StoreBlock(database_, block);
  report_.BlockEnded(block, result);
  databases_.EndOfBlock(Ended(block, result));
}

void StoreStage::Queue(Block& block, Session& session) {
  // Entries are reused from batch to batch, so the vector grows only when all of them are taken.
  if (queued_ == batch_.size()) batch_.emplace_back();
  // The reader gets back the memory of a block stored before.
  std::swap(batch_[queued_++].block, block);
  // After the swap `block` holds the entry's old contents, so the size must be read from the
  // batch.
  queued_bytes_ += BytesOf(batch_[queued_ - 1].block);
  if (session.BulkDue(queued_bytes_)) StoreBatch();
}

void StoreStage::StoreBatch() {
  if (queued_ == 0) return;
  // The count is taken and the queue emptied before storing, so an exception on the way cannot
  // leave these blocks queued for a second attempt.
  const std::size_t count = std::exchange(queued_, 0);
  queued_bytes_ = 0;
  // Blocks are queued only when a session exists, and the dereference relies on that session still
  // being there.
  StoreInBulk(*databases_.Existing(database_), 0, count);
}

// With 100 entries and entry 40 named as refused, entries 0 to 39 go again as one piece, 40 goes
// alone, and the next piece may have 80 entries but is cut to the 59 left.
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
    // A piece stops short of the next entry that must go alone, so n is at least 1 and never spans
    // such an entry.
    const std::size_t n = std::min(piece, (alone.empty() ? end : alone.front()) - i);
    switch (StorePiece(session, i, n)) {
      case Piece::kHandedOut:
        i += n;
        piece = std::max(2 * n, kShortestPiece);
        broke = false;
        break;
      case Piece::kRefused:
        if (const std::optional<std::size_t> refused = RefusedEntry(session, i, n)) {
          // The refused entry lies before i + n, which is never past alone.front(), so inserting
          // at the front keeps the list ascending.
          alone.insert(alone.begin(), *refused);
          piece = std::max(*refused - i, kShortestPiece);
        } else if (n == 1) {
          StoreAlone(batch_[i++].block);
        } else {
          // Halving may go below kShortestPiece: a refused piece of 8 is tried as 4, then 2, then
          // 1, until one is handed out or a single block goes alone.
          piece = n / 2;
        }
        break;
      case Piece::kBroke:
        // Once more on the new connection; a second break, and each block
        // meets the trouble on its own.
        if (!std::exchange(broke, true)) break;
        // Reached only on the second break; the first leaves i and piece as they were, so the loop
        // tries the same entries again.
        [[fallthrough]];
      case Piece::kKeysUnknown:
      case Piece::kLocked:
        // The database cannot say what it holds, or another session's lock
        // stopped it, which pieces would each wait for in vain: every block
        // meets that on its own.
        for (const std::size_t piece_end = i + n; i < piece_end; ++i) StoreAlone(batch_[i].block);
        broke = false;
        break;
    }
  }
}

StoreStage::Piece StoreStage::StorePiece(Session& session, std::size_t first, std::size_t count) {
  const std::size_t end = first + count;
  for (std::size_t i = first; i < end; ++i) {
    // All keys are asked for before BeginBulk, so that one lookup serves the whole piece.
    // Unfinished blocks are left out since they are never written.
    if (batch_[i].block.Finished()) CourseDatabaseWriters::AskKeys(batch_[i].block, session.BulkQuestions());
  }
  try {
    session.BeginBulk();
  } catch (const DatabaseError&) {
    // The bulk is closed even though it failed to begin; its outcome does not matter, as no block
    // has been decided yet.
    session.EndBulk();
    return Piece::kKeysUnknown;
  }
  for (std::size_t i = first; i < end; ++i) {
    Queued& queued = batch_[i];
    // An entry may be decided again after a refusal or a break, and is reused by later batches;
    // without this, texts of the earlier attempt would be reported too.
    queued.texts.clear();
    writer_texts_.Hold(&queued.texts);
    queued.result = queued.block.Finished() && writers_.StoreBlock(database_, queued.block);
    // If holding stayed on, the texts of a later StoreAlone would land in this entry instead of
    // the report.
    writer_texts_.Hold(nullptr);
    // Asked right after each block, so that RefusedEntry can tell which blocks added rows.
    queued.rows_added = session.TakeRowsAdded();
  }
  // The failing outcomes return before the report has heard of any block, which is what lets
  // StoreInBulk try the same entries again.
  switch (session.EndBulk()) {
    case Session::BulkEnd::kRefused:
      return Piece::kRefused;
    case Session::BulkEnd::kLocked:
      return Piece::kLocked;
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
    for (const HeldText& text : queued.texts) {
      if (text.repeated) {
        report_.RepeatedText(text.text);
      } else {
        report_.WriterText(text.text);
      }
    }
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
    // Blocks may share a key: if entries 3 and 7 have the same ID and 3 added nothing, 7 is the
    // one refused. The kind is compared too, as an original course and a course may have equal
    // IDs.
    if (queued.rows_added && queued.block.IsOriginalCourse() == original_course && queued.block.Id() == row->key) {
      return i;
    }
  }
  // Without a match StoreInBulk falls back to halving.
  return std::nullopt;
}

void StoreStage::CommitNow() {
  // The batch goes first, since the commit cannot cover blocks that are still waiting here.
  StoreBatch();
  databases_.CommitNow();
}

void StoreStage::EndOfRun() {
  StoreBatch();
  databases_.EndOfRun();
}

}  // namespace quorvane
