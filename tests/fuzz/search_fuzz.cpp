// The search text → full-text query translation against a real SQLite FTS5 table: no search
// fails, and a clip holding exactly the searched text is always among the results when that
// text has a word in it (the text is matched as a phrase, never read as query syntax).
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/logger.h"
#include "database/database.h"
#include "domain/clip.h"
#include "fuzz/fuzz_check.h"
#include "hash/hash.h"
#include "history/repository.h"

using vellumix::fuzz::Check;
namespace vx = vellumix;

namespace {

// One database for the whole run, in a directory of its own that goes with it.
struct Store {
  std::filesystem::path dir;
  std::unique_ptr<vx::database::Database> db;
  std::unique_ptr<vx::history::Repository> repo;

  Store() {
    std::string templ = (std::filesystem::temp_directory_path() / "vx-fuzz-XXXXXX").string();
    Check(::mkdtemp(templ.data()) != nullptr, "mkdtemp");
    dir = templ;
    auto log = std::make_shared<vx::base::Logger>(vx::base::Level::Error, [](std::string_view) {});
    auto opened = vx::database::Database::Open((dir / "fuzz.db").string(), log);
    Check(opened.has_value(), "open the database");
    db = std::move(*opened);
    repo = std::make_unique<vx::history::Repository>(*db, log);
  }
  ~Store() {
    repo.reset();
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

bool hasWordChar(std::string_view s) {
  for (char c : s) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Store store;
  const auto ctx = vx::base::Context::Background();
  const std::string text(vx::fuzz::AsText(data, size));

  std::int64_t id = -1;
  if (!text.empty()) {
    auto inserted = store.repo->Insert(ctx, vx::domain::NewTextClip(text, vx::hash::String(text)));
    Check(inserted.has_value(), "the clip is stored");
    id = *inserted;
  }
  auto found = store.repo->Search(ctx, text, 1000);
  Check(found.has_value(), "no search fails");
  if (hasWordChar(text)) {
    bool hit = false;
    for (const auto& clip : *found) hit = hit || clip.ID == id;
    Check(hit, "a clip holding exactly the searched text is found");
  }
  if (id >= 0) Check(store.repo->Delete(ctx, id).has_value(), "the clip is deleted");
  return 0;
}
