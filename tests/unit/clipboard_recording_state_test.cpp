// The recording state: which reason is shown, what a user is told when it changes, the texts of
// sizes and skipped copies, and listeners that hear each change once and in order.

#include "clipboard/recording_state.h"

#include <gmock/gmock.h>

#include <thread>

namespace vellumix::clipboard {
namespace {

// Builds a snapshot whose reason mask has one bit set per listed reason, at the position of the
// enumerator's numeric value. The bits are ORed, so order and duplicates make no difference. An
// empty list gives the state with nothing wrong, which the tests use as their baseline.
RecordingSnapshot with(std::initializer_list<NotRecording> reasons) {
  RecordingSnapshot s;
  for (NotRecording r : reasons) s.reasons |= 1U << static_cast<unsigned>(r);
  return s;
}

// The pairs together fix the order Damaged over ReadOnly over DiskFull over Paused. Shown falls
// back to Paused when there is no fault, while Fault leaves a pause out altogether.
TEST(RecordingStateTest, TheMostSeriousFaultIsShownAndPauseOnlyWithoutOne) {
  EXPECT_EQ(with({}).Shown(), std::nullopt);
  EXPECT_EQ(with({NotRecording::Paused}).Shown(), NotRecording::Paused);
  EXPECT_EQ(with({NotRecording::Paused}).Fault(), std::nullopt);
  EXPECT_EQ(with({NotRecording::Paused, NotRecording::DiskFull}).Shown(), NotRecording::DiskFull);
  EXPECT_EQ(with({NotRecording::DiskFull, NotRecording::ReadOnly}).Shown(), NotRecording::ReadOnly);
  EXPECT_EQ(with({NotRecording::ReadOnly, NotRecording::Damaged}).Fault(), NotRecording::Damaged);
}

TEST(RecordingStateTest, NotificationsComeWhenAFaultStartsOrChangesAndWhenTheLastEnds) {
  const std::string diskFull =
      "Not recording: the disk is full. Copies are kept again once space is freed.";
  const std::string resumed = "Recording resumed: copies are kept again.";
  struct Case {
    const char* label;
    RecordingSnapshot before, now;
    std::optional<std::string> want;
  };
  RecordingSnapshot skipped;
  // Only the skipped copy is set here and the reason mask stays empty, so the row using it proves
  // that a skipped copy alone tells the user nothing.
  skipped.skipped = SkippedCopy{SkippedCopy::Kind::Image, 23'000'000, 10485760};
  // What counts is the most serious fault before and after, not the whole set. When DiskFull joins
  // ReadOnly the top fault stays ReadOnly and nothing is said; when ReadOnly ends and DiskFull
  // remains, the top fault has changed and DiskFull is announced. The resumed text also needs the
  // pause to be off, since a paused recorder has not resumed.
  const Case cases[] = {
      {"a fault starts", with({}), with({NotRecording::DiskFull}), diskFull},
      {"a fault starts while paused", with({NotRecording::Paused}),
       with({NotRecording::Paused, NotRecording::DiskFull}), diskFull},
      {"the fault ends", with({NotRecording::DiskFull}), with({}), resumed},
      {"the fault ends but the user's pause stays",
       with({NotRecording::DiskFull, NotRecording::Paused}), with({NotRecording::Paused}),
       std::nullopt},
      {"the same fault again", with({NotRecording::DiskFull}), with({NotRecording::DiskFull}),
       std::nullopt},
      {"a lesser fault joins", with({NotRecording::ReadOnly}),
       with({NotRecording::ReadOnly, NotRecording::DiskFull}), std::nullopt},
      {"a more serious fault joins", with({NotRecording::DiskFull}),
       with({NotRecording::DiskFull, NotRecording::Damaged}),
       "Not recording: the history file is damaged."},
      {"the serious one ends, the other stays",
       with({NotRecording::DiskFull, NotRecording::ReadOnly}), with({NotRecording::DiskFull}),
       diskFull},
      {"pause", with({}), with({NotRecording::Paused}), std::nullopt},
      {"resume", with({NotRecording::Paused}), with({}), std::nullopt},
      {"a skipped copy", with({}), skipped, std::nullopt},
      {"a newer version", with({}), with({NotRecording::NewerVersion}),
       "Not recording: the history is from a newer version. It is shown but not changed."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotificationFor(c.before, c.now), c.want) << c.label;
  }
}

TEST(RecordingStateTest, SizesAndSkippedCopiesReadAsAUserWritesThem) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  // Units step by 1024. Below ten units one decimal is kept and a zero decimal dropped; from ten
  // on the number is whole. So 10189 / 1024 = 9.9502 rounds to 10.0 and reads "10 KB", while 10188
  // stays at 9.9. TB is the last unit, so large values grow in front of it.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1 KB"},
      {1536, "1.5 KB"},
      {10188, "9.9 KB"},     // 9.949 KB
      {10189, "10 KB"},      // 9.950 KB
      {1048063, "1023 KB"},  // 1023.499 KB
      {MiB - 1, "1 MB"},     // shown as 1024 KB would be; one unit up instead
      {10 * MiB, "10 MB"},   // the image limit
      {23 * MiB, "23 MB"},
      {64 * MiB, "64 MB"},  // the text limit
      {3 * MiB * 512, "1.5 GB"},
      {std::uint64_t{5000} * MiB * MiB, "5000 TB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatBytes(bytes), text) << bytes;

  // The fields are kind, size and limit. A size of 0 makes the text name the limit instead of the
  // size.
  EXPECT_EQ(SkippedCopyText({SkippedCopy::Kind::Image, 23 * MiB, 10 * MiB}), "23 MB image");
  EXPECT_EQ(SkippedCopyText({SkippedCopy::Kind::Text, 70 * MiB, 64 * MiB}), "70 MB text");
  EXPECT_EQ(SkippedCopyText({SkippedCopy::Kind::Image, 0, 10 * MiB}), "image over 10 MB");
  EXPECT_EQ(SkippedCopyText({SkippedCopy::Kind::Text, 0, 64 * MiB}), "text over 64 MB");
}

TEST(RecordingStateTest, ListenersHearEachRealChangeOnceInOrder) {
  RecordingState state;
  std::vector<std::pair<RecordingSnapshot, RecordingSnapshot>> heard;
  state.AddListener([&](const RecordingSnapshot& before, const RecordingSnapshot& now) {
    heard.emplace_back(before, now);
  });
  // Set returns whether the state really changed. Setting a reason that is on, or clearing one
  // that is off, returns false and must not reach the listener.
  EXPECT_TRUE(state.Set(NotRecording::DiskFull, true));
  EXPECT_FALSE(state.Set(NotRecording::DiskFull, true));
  EXPECT_FALSE(state.Set(NotRecording::ReadOnly, false));
  const SkippedCopy big{SkippedCopy::Kind::Text, 70'000'000, 67108864};
  state.SetSkipped(big);
  state.SetSkipped(big);
  // One change for both: the fault ends and the skipped copy is forgotten together.
  state.CopyStored({NotRecording::DiskFull, NotRecording::ReadOnly});
  state.CopyStored({NotRecording::DiskFull});

  RecordingSnapshot withSkipped = with({NotRecording::DiskFull});
  withSkipped.skipped = big;
  // Three changes are expected: the fault, the skipped copy and the single clearing of both. The
  // repeated calls and the last CopyStored find nothing to change. The assertion stops the test
  // before the indexing below could run past the end.
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].first, with({}));
  EXPECT_EQ(heard[0].second, with({NotRecording::DiskFull}));
  EXPECT_EQ(heard[1].second, withSkipped);
  EXPECT_EQ(heard[2].first, withSkipped);
  EXPECT_EQ(heard[2].second, with({}));
  EXPECT_EQ(state.Snapshot(), with({}));
}

// Changes made at once from several threads reach a listener as a chain: each change starts from
// the state the one before it ended with.
TEST(RecordingStateTest, ConcurrentChangesAreDeliveredAsAChain) {
  RecordingState state;
  // No lock guards this vector, so the test depends on the state calling its listener for one
  // change at a time even when the changes come from different threads.
  std::vector<std::pair<RecordingSnapshot, RecordingSnapshot>> heard;
  state.AddListener([&](const RecordingSnapshot& before, const RecordingSnapshot& now) {
    heard.emplace_back(before, now);
  });
  std::vector<std::jthread> threads;
  // Each thread owns one reason and flips it on for even i and off for odd i, so each of its 200
  // calls is a real change. That makes 600 in all, and since i = 199 is odd, each reason ends
  // switched off.
  for (NotRecording r : {NotRecording::DiskFull, NotRecording::ReadOnly, NotRecording::Paused}) {
    threads.emplace_back([&state, r] {
      for (int i = 0; i < 200; ++i) state.Set(r, i % 2 == 0);
    });
  }
  // Destroying a jthread joins it, so the list is complete before it is read.
  threads.clear();
  ASSERT_EQ(heard.size(), 600u);
  for (std::size_t i = 1; i < heard.size(); ++i) {
    ASSERT_EQ(heard[i].first, heard[i - 1].second) << "change " << i;
  }
  EXPECT_EQ(heard.back().second, with({}));
}

}  // namespace
}  // namespace vellumix::clipboard
