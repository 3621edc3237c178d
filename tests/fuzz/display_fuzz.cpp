// The popup row helpers over arbitrary bytes and numbers: the preview is always valid UTF-8
// without control characters and never longer than asked; counts and relative times never fail.
#include <cstring>
#include <string>

#include "base/strings.h"
#include "domain/clip.h"
#include "fuzz/fuzz_check.h"
#include "ui/display.h"

using vellumix::fuzz::Check;

namespace {

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 17) return 0;
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::memcpy(&a, data, 8);
  std::memcpy(&b, data + 8, 8);
  const int maxChars = static_cast<int>(static_cast<std::int8_t>(data[16]));
  const auto text = vellumix::fuzz::AsText(data + 17, size - 17);

  const std::string preview = vellumix::ui::normalizePreviewText(text, maxChars);
  Check(vellumix::fuzz::IsValidUTF8(preview), "the preview is valid UTF-8");
  Check(codePoints(preview) <= static_cast<std::size_t>(maxChars < 0 ? 0 : maxChars),
        "the preview is no longer than asked");
  for (char c : preview) {
    const auto u = static_cast<unsigned char>(c);
    Check(u >= 0x20 && u != 0x7F, "the preview holds no control character");
  }

  const std::string count = vellumix::base::FormatInt(a);
  Check(!count.empty() && count.size() <= 26, "a count has at most 19 digits, 6 commas, a sign");

  // Times within about ±30,000 years of the epoch, as a clock could report them.
  const auto t = vellumix::domain::Time::FromUnix(a % 1'000'000'000'000LL, b % 1'000'000'000LL);
  const auto now = vellumix::domain::Time::FromUnix(b % 1'000'000'000'000LL);
  Check(!vellumix::ui::relativeTime(t, now).empty(), "a relative time is never empty");
  return 0;
}
