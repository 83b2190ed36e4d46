/*
 * Nested errors are built from the inside out, then queried from the outermost one: messages join
 * along the chain and typed details are found at the depth where they were attached. The time
 * checks convert clock values to whole epoch milliseconds.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/time.h"

namespace {

struct Status : base::Detail {
  explicit Status(int s) : status(s) {}
  int status;
};

TEST(Error, TextJoinsTheChainAndDetailsAreFoundByType) {
  base::Error inner = base::Error::sqlite(2067, "UNIQUE constraint failed: meta.k");
  base::Error mid("Couldn't save", inner);
  base::Error outer("Sync failed", mid);
  EXPECT_EQ(outer.text(), "Sync failed: Couldn't save: UNIQUE constraint failed: meta.k");
  EXPECT_STREQ(outer.what(), outer.text().c_str());
  EXPECT_EQ(outer.message(), "Sync failed");
  ASSERT_EQ(outer.chain().size(), 3u);
  auto* sqlite = outer.find<base::SqliteFailure>();
  ASSERT_NE(sqlite, nullptr);
  EXPECT_EQ(sqlite->extended_code, 2067);
  // The primary code is the low byte of the extended one: 2067 = 8 * 256 + 19.
  EXPECT_EQ(sqlite->primary_code(), 19);
  EXPECT_EQ(outer.find<Status>(), nullptr);

  base::Error api("Gmail API 404: gone", std::make_shared<Status>(404));
  base::Error wrapped("Couldn't open the thread", api);
  ASSERT_NE(wrapped.find<Status>(), nullptr);
  EXPECT_EQ(wrapped.find<Status>()->status, 404);
}

TEST(Error, EmptyMessagesAddNoSeparator) {
  base::Error e("", base::Error("disk full"));
  EXPECT_EQ(e.text(), "disk full");
}

TEST(Time, EpochMillisecondsAndTheClockBefore1970) {
  using namespace std::chrono;
  // 2 s plus 1999 µs is 2001.999 ms, and the fraction is dropped, not rounded.
  EXPECT_EQ(base::epoch_ms(system_clock::time_point{} + seconds(2) + microseconds(1999)), 2001);
  // A time before the epoch gives 0, not -5000.
  EXPECT_EQ(base::epoch_ms(system_clock::time_point{} - seconds(5)), 0);
  EXPECT_GT(base::now_ms(), 1'700'000'000'000);
}

}  // namespace
