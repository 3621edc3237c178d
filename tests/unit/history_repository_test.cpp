#include "history/repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <latch>
#include <thread>

#include "base/fs.h"
#include "base/memory.h"
#include "database/migrations.h"
#include "hash/hash.h"
#include "support/matchers.h"
#include "support/process_stats.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "unit/database_test_support.h"
#include "unit/history_test_support.h"

namespace vellumix::history {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using vellumix::testing::BytesRead;
using vellumix::testing::ErrorIs;
using vellumix::testing::ErrorMessage;
using vellumix::testing::IsOk;
using vellumix::testing::kSanitizedBuild;
using vellumix::testing::PeakMemory;

std::vector<std::string> contents(const std::vector<domain::Clip>& clips) {
  std::vector<std::string> out;
  for (const auto& c : clips) out.push_back(c.Content);
  return out;
}

class RepositoryTest : public HistoryTest {
 protected:
  void handEdit(const std::string& sql) { ASSERT_THAT(db_->Exec(ctx_, sql), IsOk()); }

  std::string column(const std::string& sql) {
    std::string out;
    EXPECT_THAT(db_->QueryRow(ctx_, sql, {},
                              [&](const database::Row& r) {
                                out = r.Text(0);
                                return base::Ok();
                              }),
                IsOk());
    return out;
  }
};

TEST_F(RepositoryTest, InsertStoresEveryFieldAndIgnoresTheGivenID) {
  domain::Clip c = textClip("hello", kBase, 999'000'000);
  c.ID = 77;
  c.IsFavorite = true;
  const std::int64_t id = insert(c);
  EXPECT_EQ(id, 1);
  EXPECT_THAT(logs_.Matching(
                  {"level=DEBUG", "msg=\"clip inserted\"", "id=1", "type=text", "hash=" + c.Hash}),
              SizeIs(1));

  // 13:07:45.999 is stored truncated to the second, in UTC with Z.
  EXPECT_EQ(column("SELECT created_at FROM clips WHERE id = 1"), "2026-12-14T13:07:45Z");

  auto back = repo_->GetByID(ctx_, id);
  ASSERT_THAT(back, IsOk());
  domain::Clip want = c;
  want.ID = 1;
  want.CreatedAt = domain::Time::FromUnix(kBase);
  EXPECT_EQ(*back, want);

  // An image clip without a path yet is stored too.
  const std::int64_t img = insert(imageClip("png bytes", kBase + 1));
  auto imgBack = repo_->GetByID(ctx_, img);
  ASSERT_THAT(imgBack, IsOk());
  EXPECT_EQ(imgBack->Type, domain::ClipType::Image());
  EXPECT_EQ(imgBack->ImagePath, "");
}

TEST_F(RepositoryTest, InsertRejectsInvalidClips) {
  domain::Clip c = textClip("", kBase);
  EXPECT_THAT(repo_->Insert(ctx_, c),
              ErrorMessage("history: insert: validation: text clip must have non-empty content"));
  EXPECT_THAT(repo_->Insert(ctx_, c), ErrorIs(domain::ErrEmptyTextContent));
  EXPECT_EQ(repo_->Count(ctx_).value(), 0);
}

struct RecopyCase {
  std::string name;
  bool image;
  bool pinned;
};

class RepositoryRecopyTest : public RepositoryTest,
                             public ::testing::WithParamInterface<RecopyCase> {};

TEST_P(RepositoryRecopyTest, SameHashTakesTheNewTimeAndKeepsEverythingElse) {
  const RecopyCase& c = GetParam();
  const domain::Clip clip = c.image ? imageClip("png", kBase) : textClip("same", kBase);
  const std::int64_t first = insert(clip);
  if (c.image) {
    ASSERT_THAT(repo_->UpdateImagePath(ctx_, first, "/d/images/1.png"), IsOk());
  }
  if (c.pinned) {
    ASSERT_THAT(repo_->ToggleFavorite(ctx_, first), IsOk());
  }
  for (int i = 1; i <= 3; ++i) insert(textClip("other " + std::to_string(i), kBase + i));
  auto before = repo_->GetByID(ctx_, first);
  ASSERT_THAT(before, IsOk());
  logs_.Clear();

  domain::Clip again = clip;
  again.CreatedAt = domain::Time::FromUnix(kBase + 100, 250'000'000);
  EXPECT_EQ(insert(again), first);
  EXPECT_THAT(logs_.Matching({"level=DEBUG", "msg=\"clip already exists\"", "id=1"}), SizeIs(1));

  auto row = repo_->GetByID(ctx_, first);
  ASSERT_THAT(row, IsOk());
  domain::Clip want = *before;
  want.CreatedAt = domain::Time::FromUnix(kBase + 100);
  EXPECT_EQ(*row, want);
  EXPECT_EQ(repo_->Count(ctx_).value(), 4);
  // First among the unpinned (or among the pinned: there it is the only one).
  auto recent = repo_->Recent(ctx_, 2);
  ASSERT_THAT(recent, IsOk());
  EXPECT_EQ(recent->at(0).ID, first);
  if (!c.image) {
    EXPECT_EQ(repo_->Search(ctx_, "same", 5).value(), std::vector<domain::Clip>{want});
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RepositoryRecopyTest,
                         ::testing::Values(RecopyCase{"Text", false, false},
                                           RecopyCase{"Image", true, false},
                                           RecopyCase{"PinnedText", false, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RepositoryTest, TouchMovesAClipToTheTopWithoutANewRow) {
  const std::int64_t old = insert(textClip("old", kBase));
  insert(textClip("new", kBase + 10));
  ASSERT_THAT(repo_->Touch(ctx_, old, domain::Time::FromUnix(kBase + 20, 999'000'000)), IsOk());
  EXPECT_THAT(contents(repo_->Recent(ctx_, -1).value()), ElementsAre("old", "new"));
  EXPECT_EQ(column("SELECT created_at FROM clips WHERE id = 1"), "2026-12-14T13:08:05Z");
  EXPECT_EQ(repo_->Count(ctx_).value(), 2);
  EXPECT_THAT(repo_->Touch(ctx_, 99, domain::Time::FromUnix(kBase)),
              ErrorMessage("history: touch id=99: not found"));
}

TEST_F(RepositoryTest, ClipsOfOneSecondListTheLaterInsertFirstAcrossTheLimit) {
  // Five copies within one second, inserted in this order, and one a second older.
  insert(textClip("before", kBase - 1));
  for (const char* t : {"tie a", "tie b", "tie c", "tie d", "tie e"}) insert(textClip(t, kBase));

  EXPECT_THAT(contents(repo_->Recent(ctx_, 3).value()), ElementsAre("tie e", "tie d", "tie c"));
  // Equal relevance: the search falls back to the same order.
  EXPECT_THAT(contents(repo_->Search(ctx_, "tie", 3).value()),
              ElementsAre("tie e", "tie d", "tie c"));
  // Pruning takes the oldest first, and of one second the earlier insert.
  EXPECT_EQ(repo_->EnforceMaxHistory(ctx_, 3).value(), 3);
  EXPECT_THAT(contents(repo_->Recent(ctx_, -1).value()), ElementsAre("tie e", "tie d", "tie c"));
}

// A clip brought back to the top (touched, or copied again) in the same second as a newer copy
// must list above it, and pruning must then take the newer copy, not it.
struct SameSecondCase {
  std::string name;
  bool recopy;          // copied again through Insert rather than Touch
  std::int64_t offset;  // the touch's time relative to the newer copy's second
  bool pinned;          // both clips pinned
};

void PrintTo(const SameSecondCase& c, std::ostream* os) { *os << c.name; }

class RepositorySameSecondTest : public RepositoryTest,
                                 public ::testing::WithParamInterface<SameSecondCase> {
 protected:
  // The ids of `limit` clips in the order of each of the four listings.
  std::vector<std::vector<std::int64_t>> listings(std::int64_t limit) {
    const auto recent = repo_->Recent(ctx_, limit).value();
    const auto found = repo_->Search(ctx_, "clip", limit).value();
    const auto recentHeads = repo_->RecentHeads(ctx_, limit, 4).value();
    const auto foundHeads = repo_->SearchHeads(ctx_, "clip", limit, 4).value();
    std::vector<std::vector<std::int64_t>> out(4);
    for (const auto& c : recent) out[0].push_back(c.ID);
    for (const auto& c : found) out[1].push_back(c.ID);
    for (const auto& h : recentHeads) out[2].push_back(h.Clip.ID);
    for (const auto& h : foundHeads) out[3].push_back(h.Clip.ID);
    return out;
  }
};

TEST_P(RepositorySameSecondTest, TheTouchedClipListsFirstAndIsPrunedLast) {
  const SameSecondCase& c = GetParam();
  domain::Clip a = textClip("clip a", kBase);
  domain::Clip b = textClip("clip b", kBase);
  a.IsFavorite = b.IsFavorite = c.pinned;
  const std::int64_t idA = insert(a);
  const std::int64_t idB = insert(b);
  ASSERT_EQ(listings(-1), std::vector(4, std::vector{idB, idA}));

  if (c.recopy) {
    a.CreatedAt = domain::Time::FromUnix(kBase + c.offset, 999'000'000);
    EXPECT_EQ(insert(a), idA);
  } else {
    ASSERT_THAT(repo_->Touch(ctx_, idA, domain::Time::FromUnix(kBase + c.offset, 999'000'000)),
                IsOk());
  }
  EXPECT_EQ(listings(-1), std::vector(4, std::vector{idA, idB}));
  EXPECT_EQ(listings(1), std::vector(4, std::vector{idA}));
  // A clock set back does not take the clip below the newest one: it takes the newest time.
  EXPECT_EQ(repo_->GetByID(ctx_, idA).value().CreatedAt,
            domain::Time::FromUnix(kBase + std::max<std::int64_t>(c.offset, 0)));
  EXPECT_EQ(repo_->Count(ctx_).value(), 2);

  // A copy made later in that second goes above it again.
  domain::Clip later = textClip("clip later", kBase + std::max<std::int64_t>(c.offset, 0));
  later.IsFavorite = c.pinned;
  const std::int64_t idC = insert(later);
  EXPECT_EQ(listings(-1), std::vector(4, std::vector{idC, idA, idB}));

  if (!c.pinned) {
    EXPECT_EQ(repo_->EnforceMaxHistory(ctx_, 2).value(), 1);
    EXPECT_THAT(contents(repo_->Recent(ctx_, -1).value()), ElementsAre("clip later", "clip a"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepositorySameSecondTest,
    ::testing::Values(SameSecondCase{"TouchInTheSameSecond", false, 0, false},
                      SameSecondCase{"RecopyInTheSameSecond", true, 0, false},
                      SameSecondCase{"TouchWithTheClockSetBack", false, -30, false},
                      SameSecondCase{"RecopyWithTheClockSetBack", true, -30, false},
                      SameSecondCase{"TouchAPinnedClip", false, 0, true},
                      SameSecondCase{"TouchASecondLater", false, 1, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(RepositoryTest, RecentListsPinnedFirstThenNewest) {
  const std::int64_t oldest = insert(textClip("oldest", kBase));
  insert(textClip("middle", kBase + 10));
  insert(textClip("newest", kBase + 20));
  const std::int64_t pinnedOld = insert(textClip("pinned old", kBase - 50));
  ASSERT_EQ(repo_->ToggleFavorite(ctx_, pinnedOld).value(), true);
  ASSERT_EQ(repo_->ToggleFavorite(ctx_, oldest).value(), true);

  auto all = repo_->Recent(ctx_, 10);
  ASSERT_THAT(all, IsOk());
  EXPECT_THAT(contents(*all), ElementsAre("oldest", "pinned old", "newest", "middle"));
  EXPECT_THAT(contents(repo_->Recent(ctx_, 3).value()),
              ElementsAre("oldest", "pinned old", "newest"));
  EXPECT_THAT(repo_->Recent(ctx_, 0).value(), IsEmpty());
  EXPECT_THAT(repo_->Recent(ctx_, -1).value(), SizeIs(4));
}

TEST_F(RepositoryTest, ReadsBothTimeFormsAndFailsTheListOnAnyOther) {
  handEdit(
      "INSERT INTO clips (type, content, hash, created_at) VALUES "
      "('text', 'db clock', 'h1', '2026-12-14 13:07:45'), "
      "('text', 'offset', 'h2', '2026-12-14T14:07:46.5+01:00')");
  auto clips = repo_->Recent(ctx_, 10);
  ASSERT_THAT(clips, IsOk());
  ASSERT_THAT(*clips, SizeIs(2));
  EXPECT_EQ((*clips)[0].Content, "offset");
  EXPECT_EQ((*clips)[0].CreatedAt, domain::Time::FromUnix(kBase + 1, 500'000'000));
  EXPECT_EQ((*clips)[1].CreatedAt, domain::Time::FromUnix(kBase));

  handEdit(
      "INSERT INTO clips (type, content, hash, created_at) VALUES "
      "('text', 'bad', 'h3', 'yesterday')");
  auto failed = repo_->Recent(ctx_, 10);
  EXPECT_THAT(failed, ErrorMessage("history: recent: scan clip: parse created_at \"yesterday\": "
                                   "not a time of the form \"YYYY-MM-DD HH:MM:SS\""));
  EXPECT_THAT(repo_->GetByID(ctx_, 3),
              ErrorMessage("history: get by id=3: scan: parse created_at \"yesterday\": not a "
                           "time of the form \"YYYY-MM-DD HH:MM:SS\""));
}

TEST_F(RepositoryTest, GetByIDOfMissingRowIsRecognisablyNotFound) {
  auto r = repo_->GetByID(ctx_, 42);
  EXPECT_THAT(r, ErrorMessage("history: get by id=42: no such row"));
  EXPECT_THAT(r, ErrorIs(ErrNotFound));
}

struct SearchCase {
  std::string query;
  std::vector<std::string> found;
  friend void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.query);
  }
};

class RepositorySearchTest : public RepositoryTest,
                             public ::testing::WithParamInterface<SearchCase> {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    insert(textClip("hello world", kBase));
    insert(textClip("world hello", kBase + 1));
    insert(textClip("say \"quoted\" words", kBase + 2));
    insert(textClip("Crème brûlée recipe", kBase + 3));
    insert(textClip("a OR b NEAR(c d)", kBase + 4));
    insert(imageClip("image", kBase + 5));
  }
};

TEST_P(RepositorySearchTest, QueryIsOnePhraseWithAPrefixLastWord) {
  const SearchCase& c = GetParam();
  auto clips = repo_->Search(ctx_, c.query, 50);
  ASSERT_THAT(clips, IsOk());
  EXPECT_THAT(contents(*clips), ::testing::UnorderedElementsAreArray(c.found));
}

INSTANTIATE_TEST_SUITE_P(
    Phrases, RepositorySearchTest,
    ::testing::Values(
        SearchCase{"hello wor", {"hello world"}}, SearchCase{"hel wor", {}},
        SearchCase{"  HELLO   ", {"hello world", "world hello"}},
        SearchCase{"\u3000world\u00a0", {"hello world", "world hello"}},
        SearchCase{"creme brul", {"Crème brûlée recipe"}},
        // A double quote only separates words.
        SearchCase{"say\"quoted", {"say \"quoted\" words"}},
        SearchCase{"\"quoted\"", {"say \"quoted\" words"}},
        // Operators, prefixes, columns and groups are plain words or separators.
        SearchCase{"a OR b", {"a OR b NEAR(c d)"}}, SearchCase{"hello OR nothing", {}},
        SearchCase{"NEAR(c", {"a OR b NEAR(c d)"}}, SearchCase{"content:hello", {}},
        SearchCase{"wor*", {"hello world", "world hello", "say \"quoted\" words"}},
        SearchCase{"(", {}}, SearchCase{"\"", {}},
        SearchCase{"-hello", {"hello world", "world hello"}}, SearchCase{"hello AND", {}},
        SearchCase{std::string("hello\0wor", 9), {"hello world"}}, SearchCase{"\xff\xfe", {}}));

TEST_F(RepositorySearchTest, BlankQueryIsRecentAndHugeQueryIsFine) {
  EXPECT_EQ(repo_->Search(ctx_, " \t\n", 3).value(), repo_->Recent(ctx_, 3).value());
  std::string huge;
  while (huge.size() < 100 * 1024) huge += "word\"(*) ";
  EXPECT_THAT(repo_->Search(ctx_, huge, 10).value(), IsEmpty());
}

TEST_F(RepositoryTest, SearchOrdersPinnedFirstAndFollowsEdits) {
  insert(textClip("apple pie", kBase));
  const std::int64_t b = insert(textClip("apple tart", kBase + 1));
  const std::int64_t c = insert(textClip("apple", kBase + 2));
  ASSERT_THAT(repo_->ToggleFavorite(ctx_, b), IsOk());
  auto found = repo_->Search(ctx_, "apple", 10);
  ASSERT_THAT(found, IsOk());
  ASSERT_THAT(*found, SizeIs(3));
  EXPECT_EQ((*found)[0].Content, "apple tart");

  // Deleting removes the row from the index; pinning re-indexes it without changing matches.
  ASSERT_THAT(repo_->Delete(ctx_, c), IsOk());
  EXPECT_THAT(contents(repo_->Search(ctx_, "apple", 10).value()),
              ElementsAre("apple tart", "apple pie"));
  ASSERT_THAT(repo_->ToggleFavorite(ctx_, b), IsOk());
  EXPECT_THAT(repo_->Search(ctx_, "tart", 10).value(), SizeIs(1));
  ASSERT_THAT(repo_->PurgeDeleted(ctx_), IsOk());
  EXPECT_EQ(column("SELECT COUNT(*) FROM clips_fts_1 WHERE clips_fts_1 MATCH 'apple'"), "2");
}

TEST_F(RepositoryTest, HeadsHoldAtMostTheBoundCutAtACharacter) {
  struct Case {
    std::string text;
    std::size_t bound;
    std::string head;
    bool complete;
  };
  // "é" is two bytes, "€" three, "😀" four.
  const Case cases[] = {
      {"abcdef", 6, "abcdef", true},
      {"abcdefg", 6, "abcdef", false},
      {"abcdé", 5, "abcd", false},
      {"abcdé", 6, "abcdé", true},
      {"ab€x", 3, "ab", false},
      {"ab€x", 4, "ab", false},
      {"ab€x", 5, "ab€", false},
      {"a😀", 4, "a", false},
      {"a😀b", 5, "a😀", false},
      // Bytes that are not UTF-8 are cut like single characters.
      {"ab\x80\x80\x80\x80"
       "cd",
       4, "ab\x80\x80", false},
  };
  std::int64_t t = kBase;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text) + " bound " + std::to_string(c.bound));
    ASSERT_THAT(repo_->EnforceMaxHistory(ctx_, 0), IsOk());
    const std::int64_t id = insert(textClip(c.text, ++t));
    auto heads = repo_->RecentHeads(ctx_, 10, c.bound);
    ASSERT_THAT(heads, IsOk());
    ASSERT_THAT(*heads, SizeIs(1));
    EXPECT_EQ((*heads)[0].Clip.Content, c.head);
    EXPECT_EQ((*heads)[0].Complete, c.complete);
    EXPECT_EQ((*heads)[0].Clip.ID, id);
    EXPECT_EQ(repo_->GetByID(ctx_, id).value().Content, c.text);
  }
}

TEST_F(RepositoryTest, HeadsListLikeRecentAndSearch) {
  insert(textClip("apple " + std::string(100, 'x'), kBase));
  const std::int64_t pinned = insert(textClip("apple pie", kBase + 1));
  insert(textClip("pear", kBase + 2));
  insert(imageClip("img", kBase + 3));
  ASSERT_THAT(repo_->ToggleFavorite(ctx_, pinned), IsOk());
  for (const std::string query : {"", "apple", "  "}) {
    SCOPED_TRACE(query);
    auto full = repo_->Search(ctx_, query, 10);
    auto heads = repo_->SearchHeads(ctx_, query, 10, 16);
    ASSERT_THAT(full, IsOk());
    ASSERT_THAT(heads, IsOk());
    ASSERT_EQ(heads->size(), full->size());
    for (std::size_t i = 0; i < full->size(); ++i) {
      domain::Clip want = (*full)[i];
      want.Content = want.Content.substr(0, 16);
      EXPECT_EQ((*heads)[i].Clip, want);
      EXPECT_EQ((*heads)[i].Complete, (*full)[i].Content.size() <= 16);
    }
  }
}

TEST_F(RepositoryTest, HeadsOfABigClipReadOnlyItsBeginning) {
  const std::string big = "big " + std::string(16 << 20, 'x');
  const std::int64_t id = insert(textClip(big, kBase));
  insert(textClip("small big", kBase + 1));
  struct Case {
    std::string query;
    // The listing reads its columns from the order index and the text's first page: none of the
    // 16 MiB stored after it. A search still reads each found row, which walks the big text's
    // pages to reach the columns stored after it (through the small page cache), so only its
    // memory is bounded.
    bool readsLittle;
  };
  for (const Case& c : {Case{"", true}, Case{"big", false}}) {
    SCOPED_TRACE(c.query);
    const PeakMemory memory;
    const BytesRead reads;
    auto heads = repo_->SearchHeads(ctx_, c.query, 10, 64);
    const std::optional<long long> rise = memory.Rise();
    const std::optional<long long> read = reads.Count();
    ASSERT_THAT(heads, IsOk());
    ASSERT_THAT(*heads, SizeIs(2));
    EXPECT_EQ((*heads)[1].Clip.ID, id);
    EXPECT_EQ((*heads)[1].Clip.Content, big.substr(0, 64));
    EXPECT_FALSE((*heads)[1].Complete);
    // The database never loaded the whole text to cut its beginning (cutting in SQL cost twice
    // the text).
    ASSERT_TRUE(rise.has_value());
    if (!kSanitizedBuild) {
      EXPECT_LT(*rise, static_cast<long long>(big.size() / 4));
    }
    ASSERT_TRUE(read.has_value());
    if (c.readsLittle) {
      EXPECT_LT(*read, 1 << 20);
    }
  }
}

TEST_F(RepositoryTest, ABigTextIsCopiedOnceOnItsWayIn) {
  std::string big;
  while (big.size() < (16u << 20)) big += "alpha beta gamma delta " + std::to_string(big.size());
  const domain::Clip clip = textClip(big, kBase);
  const PeakMemory memory;
  const std::int64_t id = insert(clip);
  const std::optional<long long> rise = memory.Rise();
  // The row's record holds the text once and the index of its first MiB takes several MiB (9
  // here); the triggers' substr() must read the bound text in place: a copy to end it with a NUL
  // took the text's size once more (2.5 times the text in all).
  ASSERT_TRUE(rise.has_value());
  if (!kSanitizedBuild) {
    EXPECT_LT(*rise, static_cast<long long>(big.size() * 2));
  }
  EXPECT_EQ(repo_->GetByID(ctx_, id).value().Content, big);
  EXPECT_THAT(repo_->Search(ctx_, "gamma delta 1", 10).value(), SizeIs(1));
}

TEST_F(RepositoryTest, TheIndexCoversTheFirstMebibyteOfATextAndTheRowKeepsAll) {
  // Two words at the very end of the indexed part, one right after it.
  std::string text(database::kIndexedPrefixChars - 12, 'x');
  text += " lastin endx";
  ASSERT_EQ(text.size(), database::kIndexedPrefixChars);
  text += "beyond words";
  const std::int64_t id = insert(textClip(text, kBase));
  insert(textClip("short lastin", kBase + 1));

  EXPECT_THAT(contents(repo_->Search(ctx_, "lastin", 10).value()),
              ::testing::UnorderedElementsAre(text, "short lastin"));
  // "endx" ends the indexed part; "endxbeyond" would be the whole word.
  EXPECT_THAT(repo_->Search(ctx_, "endx", 10).value(), SizeIs(1));
  EXPECT_THAT(repo_->Search(ctx_, "words", 10).value(), IsEmpty());
  EXPECT_EQ(repo_->GetByID(ctx_, id).value().Content, text);

  // Pinning and deleting keep the index in step with what it holds.
  ASSERT_THAT(repo_->ToggleFavorite(ctx_, id), IsOk());
  ASSERT_THAT(repo_->Delete(ctx_, id), IsOk());
  EXPECT_THAT(contents(repo_->Search(ctx_, "lastin", 10).value()), ElementsAre("short lastin"));
  ASSERT_THAT(repo_->PurgeDeleted(ctx_), IsOk());
  EXPECT_EQ(column("SELECT COUNT(*) FROM clips_fts_1 WHERE clips_fts_1 MATCH 'endx'"), "0");
  handEdit("INSERT INTO clips_fts_1(clips_fts_1) VALUES ('integrity-check')");
}

TEST_F(RepositoryTest, EnforceMaxHistoryDeletesOldestUnpinned) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(insert(textClip("c" + std::to_string(i), kBase + i)));
  ASSERT_THAT(repo_->ToggleFavorite(ctx_, ids[0]), IsOk());

  // Equal to the count: nothing happens, nothing is logged.
  EXPECT_EQ(repo_->EnforceMaxHistory(ctx_, 5).value(), 0);
  EXPECT_THAT(logs_.Matching({"history pruned"}), IsEmpty());

  EXPECT_EQ(repo_->EnforceMaxHistory(ctx_, 3).value(), 2);
  EXPECT_THAT(logs_.Matching({"level=INFO", "msg=\"history pruned\"", "deleted=2", "max=3"}),
              SizeIs(1));
  EXPECT_THAT(contents(repo_->Recent(ctx_, -1).value()), ElementsAre("c0", "c4", "c3"));
}

TEST_F(RepositoryTest, EnforceMaxHistoryNeverDeletesPinned) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(insert(textClip("c" + std::to_string(i), kBase + i)));
  for (int i = 0; i < 4; ++i) ASSERT_THAT(repo_->ToggleFavorite(ctx_, ids[i]), IsOk());
  EXPECT_EQ(repo_->EnforceMaxHistory(ctx_, 3).value(), 1);
  EXPECT_EQ(repo_->Count(ctx_).value(), 4);
  // Clearing down to the pinned ones, and to nothing.
  EXPECT_EQ(repo_->EnforceMaxHistory(ctx_, 0).value(), 0);
  for (int i = 0; i < 4; ++i) ASSERT_THAT(repo_->ToggleFavorite(ctx_, ids[i]), IsOk());
  EXPECT_EQ(repo_->EnforceMaxHistory(ctx_, 0).value(), 4);
  EXPECT_EQ(repo_->Count(ctx_).value(), 0);
}

// The count comes from a row the schema's triggers keep, not from COUNT(*): every way a clip
// comes or goes, through the repository or another program's connection, must keep it exact.
TEST_F(RepositoryTest, CountStaysExactThroughEveryWriter) {
  vellumix::testing::RawDB other(db_->Path());
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(insert(textClip("c" + std::to_string(i), kBase + i)));
  const std::int64_t image = insert(imageClip("png bytes", kBase + 6));

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"a new clip", [&] { insert(textClip("new", kBase + 7)); }},
      {"the same text again", [&] { insert(textClip("new", kBase + 8)); }},
      {"a touch",
       [&] { ASSERT_THAT(repo_->Touch(ctx_, ids[0], domain::Time::FromUnix(kBase + 9)), IsOk()); }},
      {"a pin", [&] { ASSERT_THAT(repo_->ToggleFavorite(ctx_, ids[1]), IsOk()); }},
      {"an image path",
       [&] { ASSERT_THAT(repo_->UpdateImagePath(ctx_, image, "/i/7.png"), IsOk()); }},
      {"a delete", [&] { ASSERT_THAT(repo_->Delete(ctx_, ids[2]), IsOk()); }},
      {"a delete of a missing id", [&] { ASSERT_THAT(repo_->Delete(ctx_, 999), IsOk()); }},
      {"pruning", [&] { ASSERT_EQ(repo_->EnforceMaxHistory(ctx_, 5).value(), 2); }},
      {"old clips",
       [&] {
         ASSERT_THAT(repo_->DeleteOlderThan(ctx_, domain::Time::FromUnix(kBase + 5)), IsOk());
       }},
      {"another program's inserts and delete",
       [&] {
         ASSERT_EQ(other.Exec("INSERT INTO clips (type, content, hash, created_at) VALUES "
                              "('text', 'x', 'hx', '2026-12-14T13:10:00Z'), "
                              "('text', 'y', 'hy', '2026-12-14T13:10:01Z');"
                              "DELETE FROM clips WHERE hash = 'hx';"),
                   "");
       }},
      {"a rolled back insert",
       [&] {
         ASSERT_EQ(other.Exec("BEGIN; INSERT INTO clips (type, content, hash, created_at) VALUES "
                              "('text', 'z', 'hz', '2026-12-14T13:10:02Z'); ROLLBACK;"),
                   "");
       }},
      {"clearing all", [&] { ASSERT_EQ(other.Exec("DELETE FROM clips"), ""); }},
      {"after clearing", [&] { insert(textClip("again", kBase + 20)); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    const auto actual = other.Column("SELECT COUNT(*) FROM clips");
    ASSERT_THAT(actual, SizeIs(1));
    EXPECT_EQ(repo_->Count(ctx_).value(), std::stoll(actual[0]));
  }
  EXPECT_EQ(repo_->Count(ctx_).value(), 1) << "the table ends with one clip";
}

TEST_F(RepositoryTest, ToggleUpdateAndDeleteReportMissingRows) {
  const std::int64_t id = insert(textClip("x", kBase));
  EXPECT_EQ(repo_->ToggleFavorite(ctx_, id).value(), true);
  EXPECT_EQ(repo_->ToggleFavorite(ctx_, id).value(), false);
  EXPECT_THAT(repo_->ToggleFavorite(ctx_, 99),
              ErrorMessage("history: toggle favorite: id=99 not found"));

  EXPECT_THAT(repo_->UpdateImagePath(ctx_, 99, "/p.png"),
              ErrorMessage("history: update image_path id=99: not found"));

  const std::int64_t img = insert(imageClip("bytes", kBase + 1));
  ASSERT_THAT(repo_->UpdateImagePath(ctx_, img, "/d/images/2.png"), IsOk());
  EXPECT_THAT(logs_.Matching({"msg=\"clip image_path updated\"", "image_path=/d/images/2.png"}),
              SizeIs(1));
  EXPECT_EQ(repo_->Delete(ctx_, img).value(), "/d/images/2.png");
  EXPECT_EQ(repo_->Delete(ctx_, id).value(), "");
  logs_.Clear();
  EXPECT_EQ(repo_->Delete(ctx_, id).value(), "");
  EXPECT_THAT(logs_.Lines(), IsEmpty());
  EXPECT_EQ(repo_->Count(ctx_).value(), 0);
}

TEST_F(RepositoryTest, ExistingIDsAnswersWhichIdsHaveRows) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(insert(textClip("c" + std::to_string(i), kBase + i)));
  ASSERT_THAT(repo_->Delete(ctx_, ids[1]), IsOk());
  const std::vector<std::int64_t> ask = {ids[3], ids[1], 1000, ids[0]};
  EXPECT_THAT(repo_->ExistingIDs(ctx_, ask).value(), ElementsAre(ids[0], ids[3]));
  EXPECT_THAT(repo_->ExistingIDs(ctx_, {}).value(), IsEmpty());
}

// The counts cover the first `limit` clips in list order: pinned ones first, then the newest.
TEST_F(RepositoryTest, CountNewestCountsKindsAndPinsInListOrder) {
  // Oldest first: text t0..t3, image i0..i1; t0 and i0 pinned.
  const std::int64_t t0 = insert(textClip("t0", kBase));
  insert(textClip("t1", kBase + 1));
  const std::int64_t i0 = insert(imageClip("i0", kBase + 2));
  insert(textClip("t2", kBase + 3));
  insert(imageClip("i1", kBase + 4));
  insert(textClip("t3", kBase + 5));
  ASSERT_THAT(repo_->ToggleFavorite(ctx_, t0), IsOk());
  ASSERT_THAT(repo_->ToggleFavorite(ctx_, i0), IsOk());
  struct Case {
    std::int64_t limit;
    std::int64_t text, image, pinned;
  };
  // List order: i0* t0* t3 i1 t2 t1.
  const Case cases[] = {
      {0, 0, 0, 0}, {1, 0, 1, 1}, {2, 1, 1, 2}, {3, 2, 1, 2}, {4, 2, 2, 2}, {100, 4, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    auto got = repo_->CountNewest(ctx_, c.limit);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->text, c.text);
    EXPECT_EQ(got->image, c.image);
    EXPECT_EQ(got->pinned, c.pinned);
  }
  auto [ended, cancel] = base::Context::WithCancel(ctx_);
  cancel();
  EXPECT_THAT(repo_->CountNewest(ended, 10), ErrorMessage("history: stats: context canceled"));
}

TEST_F(RepositoryTest, EndedContextFailsEveryOperationWithItsPrefix) {
  auto [ctx, cancel] = base::Context::WithCancel(ctx_);
  cancel();
  EXPECT_THAT(repo_->Insert(ctx, textClip("x", kBase)),
              ErrorMessage("history: insert: exec: context canceled"));
  EXPECT_THAT(repo_->Recent(ctx, 5), ErrorMessage("history: recent: query: context canceled"));
  EXPECT_THAT(repo_->Search(ctx, " a\"b ", 5),
              ErrorMessage("history: search \"a\\\"b\": query: context canceled"));
  EXPECT_THAT(repo_->Count(ctx), ErrorMessage("history: count: context canceled"));
  EXPECT_THAT(repo_->GetByID(ctx, 1), ErrorMessage("history: get by id=1: scan: context canceled"));
  EXPECT_THAT(repo_->EnforceMaxHistory(ctx, 1),
              ErrorMessage("history: enforce max: count: context canceled"));
}

TEST_F(RepositoryTest, ConcurrentInsertsOfOneContentMakeOneRow) {
  std::vector<std::thread> threads;
  std::vector<std::int64_t> got(8, -1);
  std::latch start(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 10s);
      got[t] = repo_->Insert(ctx, textClip("shared", kBase + t)).value_or(-1);
      repo_->Insert(ctx, textClip("own " + std::to_string(t), kBase)).value();
      repo_->Recent(ctx, 5).value();
    });
  }
  for (auto& th : threads) th.join();
  for (auto id : got) EXPECT_EQ(id, got[0]);
  EXPECT_EQ(repo_->Count(ctx_).value(), 9);
}

}  // namespace
}  // namespace vellumix::history

namespace vellumix::history {
namespace {

// Old unpinned clips go; pinned ones, newer ones and rows whose time cannot be read stay. Both
// stored time forms are compared by the instant they name.
TEST_F(RepositoryTest, DeleteOlderThanRemovesOnlyOldUnpinnedClips) {
  handEdit(
      "INSERT INTO clips (type, content, hash, is_favorite, created_at) VALUES "
      "('text', 'old rfc', 'h1', 0, '2026-12-01T10:00:00Z'), "
      "('text', 'old sqlite form', 'h2', 0, '2026-12-01 10:00:00'), "
      "('text', 'old pinned', 'h3', 1, '2026-11-01T10:00:00Z'), "
      "('text', 'just before', 'h4', 0, '2026-12-10T11:59:59Z'), "
      "('text', 'at the cutoff', 'h5', 0, '2026-12-10T12:00:00Z'), "
      "('text', 'offset, later in UTC', 'h6', 0, '2026-12-10T12:30:00+01:00'), "
      "('text', 'new', 'h7', 0, '2026-12-14T10:00:00Z'), "
      "('text', 'unreadable', 'h8', 0, 'yesterday')");
  const domain::Time cutoff =
      domain::Time::FromSysTime(std::chrono::sys_days{std::chrono::year{2026} / 12 / 10} + 12h);
  auto deleted = repo_->DeleteOlderThan(ctx_, cutoff);
  ASSERT_THAT(deleted, IsOk());
  EXPECT_EQ(*deleted, 4);
  vellumix::testing::RawDB raw(db_->Path());
  EXPECT_THAT(raw.Column("SELECT content FROM clips ORDER BY id"),
              ElementsAre("old pinned", "at the cutoff", "new", "unreadable"));
  EXPECT_EQ(*repo_->DeleteOlderThan(ctx_, cutoff), 0);
}

// Whether any file of the database (the file, its write-ahead log, its index) holds `needle`.
bool anyFileHolds(const std::string& dir, const std::string& needle) {
  for (const char* name : {"vellumix.db", "vellumix.db-wal", "vellumix.db-shm"}) {
    auto bytes = base::ReadFile(dir + "/" + name);
    if (bytes && bytes->find(needle) != std::string::npos) return true;
  }
  return false;
}

// A deleted clip's words stay in its partition of the full-text index until the purge rewrites
// the partition and empties the write-ahead log; the search still works afterwards.
TEST_F(RepositoryTest, PurgeDeletedLeavesNoTraceOfDeletedTextInTheFiles) {
  const std::string token = "zqxjvellumixsecrettoken";
  for (int i = 0; i < 40; ++i) {
    insert(textClip("filler clip number " + std::to_string(i) + " with common words", kBase + i));
  }
  const std::int64_t secret = insert(textClip("my password is " + token, kBase + 100));
  insert(textClip("kept clip about words", kBase + 101));
  ASSERT_THAT(repo_->Delete(ctx_, secret), IsOk());

  vellumix::testing::RawDB raw(db_->Path());
  const std::string inIndex =
      "SELECT count(*) FROM clips_fts_1_data WHERE instr(block, CAST('" + token + "' AS BLOB)) > 0";
  // The fault this guards against: deleting alone leaves the token in the index.
  ASSERT_NE(raw.Column(inIndex), std::vector<std::string>{"0"});

  ASSERT_THAT(repo_->PurgeDeleted(ctx_), IsOk());
  EXPECT_EQ(raw.Column(inIndex), std::vector<std::string>{"0"});
  EXPECT_FALSE(anyFileHolds(dir_.Path(), token));
  EXPECT_FALSE(anyFileHolds(dir_.Path(), "my password is"));
  auto found = repo_->Search(ctx_, "kept clip", 10);
  ASSERT_THAT(found, IsOk());
  ASSERT_THAT(*found, SizeIs(1));
  EXPECT_EQ((*found)[0].Content, "kept clip about words");
  EXPECT_THAT(*repo_->Search(ctx_, token, 10), IsEmpty());
}

// The purge reads and rewrites a partition of the index; pruning at the history's limit asks for
// one every few copies, so the pages it pulled into the cache must not stay there.
TEST_F(RepositoryTest, PurgeGivesBackThePagesItRead) {
  // Some 3 MB of index: more than the connection's page cache holds. Random words, so that the
  // index is as big as the texts.
  handEdit(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO clips(type, content, hash, created_at) "
      "SELECT 'text', replace(lower(hex(randomblob(500))), 'a', ' '), 'h' || i, "
      "'2026-12-14T13:07:45Z' FROM n");
  handEdit("DELETE FROM clips WHERE id % 10 = 0");
  ASSERT_THAT(db_->ReleaseMemory(ctx_), IsOk());
  const sqlite3_int64 before = sqlite3_memory_used();

  // The program's give-back, as the application runs it, after a short quiet spell.
  base::MemoryGiveBack giveBack(
      ctx_, [&](const base::Context& ctx) { (void)db_->ReleaseMemory(ctx); },
      {.quiet = std::chrono::milliseconds(20), .latest = std::chrono::hours(1)});
  ASSERT_THAT(repo_->PurgeDeleted(ctx_), IsOk());
  ASSERT_TRUE(vellumix::testing::WaitUntil([&] { return giveBack.Count() >= 1; }));
  EXPECT_LT(sqlite3_memory_used(), before + 256 * 1024) << "the index's pages stayed cached";
}

// The full-text index in small partitions, so that a few clips span several.
class PartitionedRepositoryTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    repo_->SetPartitionSize(4);
  }

  // Partition numbers, oldest first.
  std::vector<std::string> partitions() {
    vellumix::testing::RawDB raw(db_->Path());
    return raw.Column("SELECT part FROM clips_fts_parts ORDER BY first_pos");
  }

  // Ten clips "word <i> secret<i>", one a second, in partitions 1 (0-3), 2 (4-7) and 3 (8, 9).
  void fill() {
    for (int i = 0; i < 10; ++i) {
      ids_.push_back(insert(textClip(
          "word " + std::to_string(i) + " secret" + std::to_string(i) + "token", kBase + i)));
    }
    ASSERT_THAT(partitions(), ElementsAre("1", "2", "3"));
  }

  std::vector<std::int64_t> ids_;
};

TEST_F(PartitionedRepositoryTest, SearchListsNewestFirstAcrossPartitionsAndStopsAtTheLimit) {
  fill();
  ASSERT_THAT(repo_->SetPinned(ctx_, ids_[1], true), IsOk());
  // The limit is reached in the newest partition, after the pinned clip of the oldest.
  EXPECT_THAT(contents(repo_->Search(ctx_, "word", 3).value()),
              ElementsAre("word 1 secret1token", "word 9 secret9token", "word 8 secret8token"));
  // Without a limit every match comes, in the list's order.
  std::vector<std::string> listed = contents(repo_->Recent(ctx_, -1).value());
  EXPECT_EQ(contents(repo_->Search(ctx_, "word", -1).value()), listed);
  EXPECT_EQ(contents(repo_->Search(ctx_, "word", 100).value()), listed);
  EXPECT_THAT(repo_->Search(ctx_, "word", 0).value(), IsEmpty());
  // A clip copied again is the newest: it is found first, and found once.
  ASSERT_THAT(repo_->Touch(ctx_, ids_[2], domain::Time::FromUnix(kBase + 20)), IsOk());
  EXPECT_THAT(contents(repo_->Search(ctx_, "word", 2).value()),
              ElementsAre("word 1 secret1token", "word 2 secret2token"));
  EXPECT_THAT(repo_->Search(ctx_, "secret2token", -1).value(), SizeIs(1));
  auto heads = repo_->SearchHeads(ctx_, "word", 3, 6);
  ASSERT_THAT(heads, IsOk());
  ASSERT_THAT(*heads, SizeIs(3));
  EXPECT_EQ((*heads)[1].Clip.Content, "word 2");
  EXPECT_EQ((*heads)[2].Clip.Content, "word 9");
}

TEST_F(PartitionedRepositoryTest, PurgeRewritesOnlyPartitionsThatHeldDeletedClips) {
  fill();
  const auto purged = [&] {
    logs_.Clear();
    EXPECT_THAT(repo_->PurgeDeleted(ctx_), IsOk());
    auto lines = logs_.Matching({"msg=\"deleted clips purged\""});
    return lines.empty() ? std::string() : lines.back();
  };
  // A delete in a middle partition rewrites that one alone.
  ASSERT_THAT(repo_->Delete(ctx_, ids_[5]), IsOk());
  EXPECT_THAT(purged(), AllOf(HasSubstr("rewritten=1"), HasSubstr("dropped=0")));
  EXPECT_FALSE(anyFileHolds(dir_.Path(), "secret5token"));
  EXPECT_THAT(repo_->Search(ctx_, "secret5token", 10).value(), IsEmpty());
  EXPECT_THAT(repo_->Search(ctx_, "secret6token", 10).value(), SizeIs(1));

  // Pruning takes the oldest clips, which lie in the oldest partition: emptied, it goes whole.
  ASSERT_THAT(repo_->SetPinned(ctx_, ids_[4], true), IsOk());
  ASSERT_EQ(repo_->EnforceMaxHistory(ctx_, 5).value(), 4);
  EXPECT_THAT(purged(), AllOf(HasSubstr("rewritten=0"), HasSubstr("dropped=1")));
  EXPECT_THAT(partitions(), ElementsAre("2", "3"));
  EXPECT_EQ(column("SELECT count(*) FROM sqlite_master WHERE name LIKE 'clips_fts_1%'"), "0");
  for (int i : {0, 1, 2, 3}) {
    EXPECT_FALSE(anyFileHolds(dir_.Path(), "secret" + std::to_string(i) + "token")) << i;
  }
  // Nothing deleted, nothing rewritten.
  EXPECT_THAT(purged(), AllOf(HasSubstr("rewritten=0"), HasSubstr("dropped=0")));

  // Clearing keeps the pinned clip (its partition stays) and the newest partition.
  ASSERT_THAT(repo_->EnforceMaxHistory(ctx_, 1), IsOk());
  EXPECT_THAT(purged(), HasSubstr("rewritten=2"));
  EXPECT_THAT(partitions(), ElementsAre("2", "3"));
  for (int i = 3; i < 10; ++i) {
    if (i == 4) continue;
    EXPECT_FALSE(anyFileHolds(dir_.Path(), "secret" + std::to_string(i) + "token")) << i;
  }
  EXPECT_THAT(contents(repo_->Search(ctx_, "word", -1).value()),
              ElementsAre("word 4 secret4token"));
  // New clips go on into the newest partition, and open the next when it is full.
  for (int i = 10; i < 14; ++i) insert(textClip("word " + std::to_string(i), kBase + i));
  EXPECT_THAT(partitions(), ElementsAre("2", "3", "4"));
  EXPECT_THAT(repo_->Search(ctx_, "word", -1).value(), SizeIs(5));
  for (const std::string& part : partitions()) {
    handEdit("INSERT INTO clips_fts_" + part + "(clips_fts_" + part +
             ") VALUES ('integrity-check')");
  }
  // A deleted pinned clip leaves the index of pinned clips too.
  ASSERT_THAT(repo_->Delete(ctx_, ids_[4]), IsOk());
  ASSERT_THAT(repo_->PurgeDeleted(ctx_), IsOk());
  EXPECT_FALSE(anyFileHolds(dir_.Path(), "secret4token"));
  EXPECT_THAT(repo_->Search(ctx_, "secret4token", -1).value(), IsEmpty());
}

// Pruning empties the oldest partition clip by clip: its first purge splits it into partitions of
// 128 clips, so that the purges after it rewrite one of those, and an emptied one goes whole.
TEST_F(PartitionedRepositoryTest, TheOldestPartitionIsSplitForPruning) {
  repo_->SetPartitionSize(300);
  for (int i = 0; i < 310; ++i) insert(textClip("clip " + std::to_string(i), kBase + i));
  ASSERT_THAT(partitions(), ElementsAre("1", "2"));
  const auto purged = [&] {
    logs_.Clear();
    EXPECT_THAT(repo_->PurgeDeleted(ctx_), IsOk());
    auto lines = logs_.Matching({"msg=\"deleted clips purged\""});
    return lines.empty() ? std::string() : lines.back();
  };
  ASSERT_EQ(repo_->EnforceMaxHistory(ctx_, 309).value(), 1);
  EXPECT_THAT(purged(), HasSubstr("rewritten=1"));
  // 299 clips left in it: 128, 128 and 43, in position order.
  EXPECT_THAT(partitions(), ElementsAre("1", "4", "3", "2"));
  EXPECT_EQ(column("SELECT count(*) FROM clips WHERE pos < (SELECT first_pos FROM clips_fts_parts "
                   "WHERE part = 4)"),
            "128");
  EXPECT_THAT(repo_->Search(ctx_, "clip", -1).value(), SizeIs(309));
  EXPECT_EQ(contents(repo_->Search(ctx_, "clip", -1).value()),
            contents(repo_->Recent(ctx_, -1).value()));
  ASSERT_EQ(repo_->EnforceMaxHistory(ctx_, 181).value(), 128);
  EXPECT_THAT(purged(), AllOf(HasSubstr("rewritten=0"), HasSubstr("dropped=1")));
  EXPECT_THAT(partitions(), ElementsAre("4", "3", "2"));
  EXPECT_THAT(repo_->Search(ctx_, "clip", -1).value(), SizeIs(181));
  for (const std::string& part : partitions()) {
    handEdit("INSERT INTO clips_fts_" + part + "(clips_fts_" + part +
             ") VALUES ('integrity-check')");
  }
}

// Copies stored between the purge's partitions (the caller's callback) are stored and found, and
// a cancelled purge leaves what it had not reached for the next one.
TEST_F(PartitionedRepositoryTest, CopiesStoredBetweenPartitionsOfAPurgeAreKept) {
  fill();
  for (int i : {1, 5, 9}) ASSERT_THAT(repo_->Delete(ctx_, ids_[i]), IsOk());
  int between = 0;
  ASSERT_THAT(repo_->PurgeDeleted(ctx_,
                                  [&] {
                                    ++between;
                                    insert(textClip("during " + std::to_string(between),
                                                    kBase + 100 + between));
                                  }),
              IsOk());
  EXPECT_EQ(between, 2);
  EXPECT_THAT(contents(repo_->Search(ctx_, "during", -1).value()),
              ElementsAre("during 2", "during 1"));
  for (int i : {1, 5, 9}) {
    EXPECT_FALSE(anyFileHolds(dir_.Path(), "secret" + std::to_string(i) + "token")) << i;
  }

  for (int i : {2, 6}) ASSERT_THAT(repo_->Delete(ctx_, ids_[i]), IsOk());
  auto [ctx, cancel] = base::Context::WithCancel(ctx_);
  EXPECT_THAT(repo_->PurgeDeleted(ctx, cancel), Not(IsOk()));
  ASSERT_THAT(repo_->PurgeDeleted(ctx_), IsOk());
  for (int i : {2, 6}) {
    EXPECT_FALSE(anyFileHolds(dir_.Path(), "secret" + std::to_string(i) + "token")) << i;
  }
}

}  // namespace
}  // namespace vellumix::history
