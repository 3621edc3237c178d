#include "ui/popup_keys.h"

#include "base/logger.h"
#include "base/strings.h"

namespace vellumix::ui {

void PopupKeys::handleKey(const std::string& key) {
  // Keys that come while a J or K waits for its setting, or while the rows of this show are
  // being loaded, follow in the order pressed.
  if (vimKeyPending_ || loadPending_) {
    deferredKeys_.push_back({key, 0});
    base::Logger::Default()->Debug("popup: key held for the rows", {{"key", key}});
    return;
  }
  if (key == "J" || key == "K") {
    // The setting is read at every press, before the mode counts; in search mode the answer
    // changes nothing (the letter is typed), so it is not asked for.
    if (searchMode_) return;
    vimKeyPending_ = true;
    const int step = key == "J" ? +1 : -1;
    popup_.readVimNavigation([this, step](bool vim) {
      vimKeyPending_ = false;
      if (vim && !searchMode_) popup_.handleArrow(step);
      replayDeferredKeys();
    });
    return;
  }
  if (key == "/") {
    if (!searchMode_) enterSearchMode();
  } else if (key == "Up") {
    popup_.handleArrow(-1);
  } else if (key == "Down") {
    popup_.handleArrow(+1);
  } else if (key == "Return" || key == "KP_Enter") {
    popup_.handleEnter();
  } else if (key == "Menu") {
    popup_.openSelectedRowMenu();
  } else if (key == "Escape") {
    if (searchMode_) {
      popup_.exitSearchMode(false);
      base::Logger::Default()->Debug("popup: search mode left");
    } else {
      popup_.Hide();
    }
  } else if (key == "BackSpace" || key == "Delete") {
    if (searchMode_ && !query_.empty()) {
      popQueryRune();
      popup_.applyQuery();
    }
  }
}

void PopupKeys::replayDeferredKeys() {
  while (!deferredKeys_.empty() && !vimKeyPending_ && !loadPending_) {
    const DeferredKey next = std::move(deferredKeys_.front());
    deferredKeys_.pop_front();
    if (next.rune != 0) {
      handleTypedRune(next.rune);
    } else {
      handleKey(next.key);
    }
  }
}

void PopupKeys::RowsLoaded() {
  loadPending_ = false;
  replayDeferredKeys();
}

void PopupKeys::DropHeldKeys() {
  loadPending_ = false;
  deferredKeys_.clear();
}

void PopupKeys::handleTypedRune(char32_t rune) {
  if (vimKeyPending_ || loadPending_) {
    deferredKeys_.push_back({{}, rune});
    return;
  }
  if (!searchMode_ || rune < 32 || rune == 127) return;
  if (suppressSlashRune_) {
    suppressSlashRune_ = false;
    if (rune == U'/') {
      popup_.updateSearchBar();
      return;
    }
  }
  base::AppendUTF8(query_, rune);
  popup_.applyQuery();
}

void PopupKeys::enterSearchMode() {
  suppressSlashRune_ = true;
  searchMode_ = true;
  popup_.updateSearchBar();
}

void PopupKeys::LeaveSearchMode(bool clearQuery) {
  searchMode_ = false;
  if (clearQuery) query_.clear();
}

void PopupKeys::popQueryRune() {
  if (query_.empty()) return;
  auto runes = base::DecodeUTF8(query_);
  runes.pop_back();
  query_.clear();
  for (char32_t r : runes) base::AppendUTF8(query_, r);
}

}  // namespace vellumix::ui
