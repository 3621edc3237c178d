/*
 * Pins down the behaviour of clips, their type and their timestamp. The two builders return clips
 * that pass validation, and most validation cases start from one of them and spoil a field or two,
 * so a failure points at the changed field. A parameterized test then compares the resulting
 * status with an expected error kind and message. The remaining tests cover the time type's zero
 * value and rounding, the text clip constructor, and validation through a pointer that may be
 * null.
 */
#include "domain/clip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/matchers.h"

namespace vellumix::domain {
namespace {

using ::vellumix::testing::ErrorIs;
using ::vellumix::testing::ErrorMessage;
using ::vellumix::testing::IsOk;

// Used beside "hello", "some text" and three spaces, all expected to validate, so these tests
// don't require the hash to match the content.
constexpr char kHash[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Must stay valid: cases derived from it expect one particular error, and another broken field
// could be reported first.
Clip validText() {
  Clip c;
  c.Type = ClipType::Text();
  c.Content = "hello";
  c.Hash = kHash;
  c.CreatedAt = Time::FromUnix(1'700'000'000, 5);
  return c;
}

// Content has to be cleared because an image clip that carries any is rejected. ImagePath stays
// empty, which is still valid.
Clip validImage() {
  Clip c = validText();
  c.Type = ClipType::Image();
  c.Content.clear();
  return c;
}

TEST(ClipTypeTest, IsKnownComparesBytes) {
  EXPECT_TRUE(ClipType::Text().IsKnown());
  EXPECT_TRUE(ClipType::Image().IsKnown());
  // Near misses in case and surrounding spaces must fail, so matching neither trims nor folds
  // case.
  for (const char* bad : {"", "Text", "image ", " text", "TEXT", "video"}) {
    EXPECT_FALSE(ClipType(bad).IsKnown()) << '"' << bad << '"';
  }
  EXPECT_EQ(ClipType::Image().String(), "image");
  EXPECT_EQ(ClipType("video").String(), "video");
}

TEST(TimeTest, DefaultIsTheZeroTimePointOfYearOne) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Seconds(), std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1});
  EXPECT_EQ(zero.Nanoseconds(), 0);
  // One nanosecond after it, or the Unix epoch, is not zero.
  const auto zeroSeconds = zero.Seconds().time_since_epoch().count();
  // Seconds count from 1970, so zeroSeconds is a large negative number (-62135596800), and
  // FromUnix(0) is an ordinary, nonzero time.
  EXPECT_FALSE(Time::FromUnix(zeroSeconds, 1).IsZero());
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_TRUE(Time::FromUnix(zeroSeconds).IsZero());
}

TEST(TimeTest, RoundTripsThroughSysTimeWithNanoseconds) {
  using namespace std::chrono;
  const sys_time<nanoseconds> t = sys_days{2026y / December / 14} + 13h + 7min + 45s + 123456789ns;
  const Time time = Time::FromSysTime(t);
  EXPECT_EQ(time.SysTime(), t);
  EXPECT_EQ(time.Nanoseconds(), 123456789);
  // Before the epoch the seconds round towards the past and the fraction stays positive.
  const Time before = Time::FromSysTime(sys_time<nanoseconds>{-1ns});
  // One nanosecond before the epoch is stored as -1 s plus 999,999,999 ns. Truncating towards zero
  // would instead give 0 s and a negative fraction.
  EXPECT_EQ(before.Seconds().time_since_epoch().count(), -1);
  EXPECT_EQ(before.Nanoseconds(), 999'999'999);
  EXPECT_EQ(Time::FromUnix(-1, 999'999'999), before);
  // An out-of-range nanosecond argument is normalized by borrowing a second: (0, -1) becomes (-1,
  // 999,999,999).
  EXPECT_EQ(Time::FromUnix(0, -1), before);
  EXPECT_LT(before, Time::FromUnix(0));
}

TEST(NewTextClipTest, FillsTheFieldsAndStampsTheCurrentTime) {
  // The two clock readings bracket the call, so the stamp can be checked without a fixed time.
  // They also catch a stamp cut to whole seconds, which would normally fall below the first
  // reading.
  const auto before = std::chrono::system_clock::now();
  const Clip clip = NewTextClip("some text", kHash);
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(clip.ID, 0);
  EXPECT_EQ(clip.Type, ClipType::Text());
  EXPECT_EQ(clip.Content, "some text");
  EXPECT_EQ(clip.Hash, kHash);
  EXPECT_EQ(clip.ImagePath, "");
  EXPECT_FALSE(clip.IsFavorite);
  EXPECT_GE(clip.CreatedAt.SysTime(), before);
  EXPECT_LE(clip.CreatedAt.SysTime(), after);
  EXPECT_THAT(clip.Validate(), IsOk());
}

// Construction succeeds even with empty content and hash; rejecting such a clip is left to a
// separate Validate call.
TEST(NewTextClipTest, DoesNotValidate) {
  const Clip clip = NewTextClip("", "");
  EXPECT_EQ(clip.Content, "");
  EXPECT_FALSE(clip.CreatedAt.IsZero());
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. PrintTo makes GoogleTest show that name instead of dumping the struct's bytes.
struct ValidateCase {
  const char* name;
  Clip clip;
  const base::ErrorKind* kind;  // nullptr: valid
  const char* message;
  friend void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }
};

// Takes the clip by value, so the change touches only this copy and the case stays a single
// expression.
Clip with(Clip c, auto change) {
  change(c);
  return c;
}

class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, ReportsTheFirstBrokenRule) {
  const ValidateCase& tc = GetParam();
  const base::Status status = tc.clip.Validate();
  // Valid cases must return here, since the checks below dereference kind.
  if (tc.kind == nullptr) {
    EXPECT_THAT(status, IsOk());
    return;
  }
  EXPECT_THAT(status, ErrorIs(*tc.kind));
  EXPECT_THAT(status, ErrorMessage(tc.message));
}

// The cases fix a partial order of checks: type before hash, and both hash and creation time
// before content. None breaks hash and creation time together, so their relative order isn't
// tested.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateTest,
    ::testing::Values(
        ValidateCase{"ValidText", validText(), nullptr, ""},
        ValidateCase{"ValidImageWithoutPath", validImage(), nullptr, ""},
        ValidateCase{"ValidImageWithPath",
                     with(validImage(), [](Clip& c) { c.ImagePath = "/data/images/7.png"; }),
                     nullptr, ""},
        ValidateCase{"OnlySpacesIsContent", with(validText(), [](Clip& c) { c.Content = "   "; }),
                     nullptr, ""},
        ValidateCase{"IdAndFavoriteIgnored",
                     with(validText(),
                          [](Clip& c) {
                            // A negative ID shows that validation doesn't look at the ID's range.
                            c.ID = -3;
                            c.IsFavorite = true;
                          }),
                     nullptr, ""},
        ValidateCase{"UnknownType", with(validText(), [](Clip& c) { c.Type = ClipType("video"); }),
                     &ErrInvalidClipType, "invalid clip type: \"video\""},
        ValidateCase{"EmptyType", with(validText(), [](Clip& c) { c.Type = ClipType(); }),
                     &ErrInvalidClipType, "invalid clip type: \"\""},
        ValidateCase{"TypeQuotedWithEscapes",
                     with(validText(), [](Clip& c) { c.Type = ClipType("te\"xt\n"); }),
                     &ErrInvalidClipType, "invalid clip type: \"te\\\"xt\\n\""},
        // Rule order: the type is reported before the empty hash.
        ValidateCase{"TypeBeforeHash",
                     with(validText(),
                          [](Clip& c) {
                            c.Type = ClipType("video");
                            c.Hash.clear();
                          }),
                     &ErrInvalidClipType, "invalid clip type: \"video\""},
        ValidateCase{"EmptyHash",
                     with(validText(),
                          [](Clip& c) {
                            // Content is broken too, so this passes only if the hash is checked
                            // first.
                            c.Hash.clear();
                            c.Content.clear();
                          }),
                     &ErrEmptyHash, "hash must not be empty"},
        ValidateCase{"ZeroCreatedAt",
                     with(validText(),
                          [](Clip& c) {
                            c.CreatedAt = Time();
                            c.Content.clear();
                          }),
                     &ErrZeroCreatedAt, "created_at must not be zero"},
        ValidateCase{"EmptyText", with(validText(), [](Clip& c) { c.Content.clear(); }),
                     &ErrEmptyTextContent, "text clip must have non-empty content"},
        ValidateCase{"ImageWithContent", with(validImage(), [](Clip& c) { c.Content = "x"; }),
                     &ErrInvalidClipType, "invalid clip type: image clip must not have Content"}),
    [](const auto& info) { return std::string(info.param.name); });

// A null pointer yields the bare kind message, without the quoted type that a clip with an empty
// type gets.
TEST(ValidateTest, AbsentClipIsTheBareInvalidTypeError) {
  EXPECT_THAT(Validate(nullptr), ErrorIs(ErrInvalidClipType));
  EXPECT_THAT(Validate(nullptr), ErrorMessage("invalid clip type"));
  const Clip clip = validText();
  EXPECT_THAT(Validate(&clip), IsOk());
}

// Guards against Is matching too broadly: an empty-hash error must not also count as another kind.
TEST(ValidateTest, OtherSentinelsAreDistinct) {
  const base::Status status = with(validText(), [](Clip& c) { c.Hash.clear(); }).Validate();
  EXPECT_FALSE(status.error().Is(ErrInvalidClipType));
  EXPECT_FALSE(status.error().Is(ErrZeroCreatedAt));
}

}  // namespace
}  // namespace vellumix::domain
