#include "app/LoadFile.h"

#include "app/LoadReport.h"
#include "database/StoreStage.h"
#include "definition/ReadAhead.h"

namespace quorvane {

namespace {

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
                               DiagnosticChannel& channel, const DatabaseSettings& settings) {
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
  // another program. A full pipe holds them: UnlockingChannel then commits
  // before the next text waits for it.
  with_notice.session.flush_texts = [&channel] { channel.FlushWithoutWaiting(); };
  CourseDatabases databases(with_notice, [&losses](const std::string& name, const Loss& loss) {
    losses.RowsLost(name, loss);
  });
  UnlockingChannel unlocking(channel, databases);
  LoadReport report(unlocking);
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
        },
        settings.stop);
  } catch (...) {
    stage.EndOfRun();
    channel.Flush();
    throw;
  }
  stage.EndOfRun();
  channel.Flush();
  return {losses.AnyRowsLost(), !whole, blocks.line};
}

}  // namespace quorvane
