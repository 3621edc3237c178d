// Settings validation over arbitrary keys and values (key, newline, value).
#include "domain/settings_rules.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = vellumix::fuzz::AsText(data, size);
  const std::size_t nl = text.find('\n');
  const auto key = nl == std::string_view::npos ? text : text.substr(0, nl);
  const auto value = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  auto st = vellumix::domain::ValidateSetting(key, value);
  if (!st) vellumix::fuzz::Check(!st.error().Message().empty(), "a refusal says why");
  // What is stored for an accepted value is accepted again, unchanged.
  if (auto stored = vellumix::domain::CheckSetting(key, value)) {
    vellumix::fuzz::Check(st.has_value(), "CheckSetting and ValidateSetting agree");
    auto again = vellumix::domain::CheckSetting(key, *stored);
    vellumix::fuzz::Check(again.has_value() && *again == *stored, "the stored form is stable");
  } else {
    vellumix::fuzz::Check(!st.has_value(), "CheckSetting and ValidateSetting agree");
  }
  return 0;
}
