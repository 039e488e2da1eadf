#include "app/LoadFile.h"

#include "app/LoadReport.h"

#include <chrono>
#include <optional>

#include "app/TerminalReport.h"
#include "database/StoreStage.h"
#include "definition/ReadAhead.h"

namespace quorvane {

namespace {

// A commit whose texts a full pipe keeps back waits for the pipe's reader,
// with the commit's locks held, for at most this long: long enough for a
// reader that is only slow, short enough that other programs waiting for
// the lock with the usual busy timeout still get in.
constexpr std::chrono::milliseconds kTextsWaitAtMost{2000};
constexpr std::chrono::milliseconds kTextsPoll{1};

// Writes out the texts held back before a commit, so that a run killed
// after it has written the texts of the rows it stored. A reader that let
// the whole wait pass is not waited for again until it takes texts again:
// the commits go ahead with texts held (UnlockingChannel then commits
// before a text waits for it).
class TextsBeforeCommits {
 public:
  TextsBeforeCommits(DiagnosticChannel& channel, Clock& clock) : channel_(channel), clock_(clock) {}

  void operator()() {
    if (channel_.FlushWithoutWaiting()) {
      stalled_ = false;
      return;
    }
    if (stalled_) return;
    const auto until = clock_.Now() + kTextsWaitAtMost;
    while (clock_.Now() < until) {
      clock_.SleepFor(kTextsPoll);
      if (channel_.FlushWithoutWaiting()) return;
    }
    stalled_ = true;
  }

 private:
  DiagnosticChannel& channel_;
  Clock& clock_;
  bool stalled_ = false;
};

// Commits what the databases hold open before a text would wait for the
// reader of the channel, so that no lock is held while it does.
class UnlockingChannel final : public DiagnosticChannel {
 public:
  UnlockingChannel(DiagnosticChannel& channel, CourseDatabases& databases)
      : channel_(channel), databases_(databases) {}
  void Write(std::string_view text) override {
    if (channel_.WriteWithoutWaiting(text)) return;
    databases_.CommitNow();
    channel_.Write(text);
  }

 private:
  DiagnosticChannel& channel_;
  CourseDatabases& databases_;
};

// Notes the last block handed to the store stage: a load that stops names
// the blocks after it as not stored.
class LastBlock final : public BlockSink {
 public:
  explicit LastBlock(BlockSink& stage) : stage_(stage) {}
  void Take(Block& block) override {
    line = block.marker_line;
    stage_.Take(block);
  }

  std::size_t line = 0;

 private:
  BlockSink& stage_;
};

}  // namespace

LoadOutcome LoadDefinitionFile(std::unique_ptr<ByteSource> source, const std::string& database,
                               DiagnosticChannel& channel, const DatabaseSettings& settings, StatusLine* status) {
  // Texts of losses are written while nothing is open, so they go straight
  // to the channel.
  LossReport losses(channel);
  // A database that waits for another program says so while it holds a
  // lock: the text goes out only when the channel takes it at once.
  DatabaseSettings with_notice = settings;
  with_notice.notice = [&channel](std::string_view text) {
    if (!channel.WriteWithoutWaiting(text)) return false;
    channel.FlushWithoutWaiting();
    return true;
  };
  // Texts held back go out before each commit, so that a run killed after
  // it never loses the texts of the rows it stored, and before a wait for
  // another program. A full pipe holds them a while (TextsBeforeCommits):
  // UnlockingChannel then commits before the next text waits for it.
  TextsBeforeCommits texts_before_commits(channel, *settings.clock);
  with_notice.session.flush_texts = [&texts_before_commits] { texts_before_commits(); };
  std::optional<TerminalReport> terminal;
  CourseDatabases databases(with_notice, [&losses, &terminal](const std::string& name, const Loss& loss) {
    losses.RowsLost(name, loss);
    if (terminal) terminal->BlocksLost(loss.blocks.size());
  });
  UnlockingChannel unlocking(channel, databases);
  std::optional<LoadReport> full;
  if (status != nullptr) {
    terminal.emplace(unlocking, *status, *settings.clock);
  } else {
    full.emplace(unlocking);
  }
  BlockReport& report = terminal ? static_cast<BlockReport&>(*terminal) : *full;
  StoreStage stage(databases, database, report);
  LastBlock blocks(stage);
  bool whole = false;
  try {
    // While blocks are stored, the next ones are read on a thread of their
    // own. Before the file waits for its data, what is open is committed
    // and the texts go out.
    whole = ReadAhead(
        std::move(source), blocks,
        [&] {
          stage.CommitNow();
          channel.Flush();
          if (terminal) terminal->Waiting();
        },
        settings.stop);
  } catch (...) {
    stage.EndOfRun();
    if (status != nullptr) status->ClearStatus();
    channel.Flush();
    throw;
  }
  stage.EndOfRun();
  if (terminal) terminal->Finish(databases.RowsCommitted());
  channel.Flush();
  return {losses.AnyRowsLost(), !whole, blocks.line};
}

}  // namespace quorvane
