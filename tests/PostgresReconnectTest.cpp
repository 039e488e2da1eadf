// How a PostgreSQL connection that broke is made again, timed on a clock the
// test drives: pauses that double from 100 ms to at most 2 s, the give-up
// once the reconnect wait is over, and the five seconds after a failed
// attempt in which the same error comes back at once. The server is real;
// only the time is the test's.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <vector>

#include "database/DatabaseError.h"
#include "database/postgres/PostgresConnection.h"
#include "support/ManualClock.h"
#include "support/PrivateServer.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using Durations = std::vector<Clock::Duration>;

Clock::Duration Sum(const Durations& durations) {
  return std::accumulate(durations.begin(), durations.end(), Clock::Duration::zero());
}

TEST(PostgresReconnectTest, PausesDoubleUpToTwoSecondsAndTheBreakIsGivenUpAtTheEndOfTheWait) {
  QUORVANE_NEED_PRIVATE_SERVER();
  testing::PrivateServer server;
  const std::string uri = server.CreateDatabase("courses");
  ManualClock clock;
  PostgresConnection connection(uri, 1000ms, 30000ms, clock);
  server.Stop("fast");
  connection.Drop();
  ASSERT_TRUE(connection.Broke());

  const auto started = clock.Now();
  EXPECT_THROW(connection.Reconnect(), DatabaseError);
  Durations expected{100ms, 200ms, 400ms, 800ms, 1600ms};
  expected.insert(expected.end(), 13, 2000ms);
  expected.push_back(900ms);  // the rest of the 30 s
  const Durations pauses = clock.TakeSleeps();
  EXPECT_EQ(pauses, expected);
  EXPECT_EQ(clock.Now() - started, 30s);
  EXPECT_FALSE(connection.Broke());

  // Given up: for five seconds every try fails at once with that error.
  clock.Advance(4999ms);
  server.Start();
  EXPECT_THROW(connection.Reconnect(), DatabaseError);
  EXPECT_FALSE(connection.Connected());
  clock.Advance(1ms);
  connection.Reconnect();
  EXPECT_TRUE(connection.Usable());
  EXPECT_EQ(clock.TakeSleeps(), Durations{});
}

TEST(PostgresReconnectTest, AServerBackWithinTheWaitIsReachedAtTheNextAttempt) {
  QUORVANE_NEED_PRIVATE_SERVER();
  testing::PrivateServer server;
  const std::string uri = server.CreateDatabase("courses");
  ManualClock clock;
  PostgresConnection connection(uri, 1000ms, 30000ms, clock);
  server.Stop("immediate");
  connection.Drop();
  // Back a second into the wait: found after the pause that crosses it.
  bool started = false;
  clock.OnSleep([&](Clock::Duration) {
    if (!started && clock.Elapsed() >= 1s) {
      server.Start();
      started = true;
    }
  });
  connection.Reconnect();
  EXPECT_TRUE(connection.Usable());
  EXPECT_FALSE(connection.Broke());
  const Durations pauses = clock.TakeSleeps();
  EXPECT_EQ(pauses, (Durations{100ms, 200ms, 400ms, 800ms}));
  EXPECT_EQ(Sum(pauses), 1500ms);
}

}  // namespace
}  // namespace quorvane
