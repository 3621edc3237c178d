#pragma once
// PopupKeys: the popup's keyboard. It turns the key names and typed characters of the popup's
// window into what they do to the popup: Up and Down (and J and K while the vim_navigation setting
// is on) move the selection, Return and KP_Enter paste the selected row, Menu opens its menu,
// Escape leaves search mode or else hides the popup, and "/" enters search mode, in which typed
// characters make the query (the slash that started it is not one of them; control characters
// never are) and BackSpace or Delete take its last character off.
//
// Keys wait while the rows of a show are being loaded and while a J or K waits for its setting;
// they are then handled in the order pressed (a replayed J or K holds the keys after it again).
// Keys held for rows that are let go of (the popup hidden) are dropped with them.
//
// Ownership: owned by PopupWindow; acts on the popup through PopupKeys::Popup, which outlives it.
//
// THREAD-SAFETY: GUI thread only; the answer of readVimNavigation must come on the GUI thread.

#include <deque>
#include <functional>
#include <string>

namespace vellumix::ui {

class PopupKeys {
 public:
  // What the keys act on.
  class Popup {
   public:
    // Moves the selection by `step` rows, kept within the list.
    virtual void handleArrow(int step) = 0;
    // Pastes the selected row (the first when none is).
    virtual void handleEnter() = 0;
    virtual void openSelectedRowMenu() = 0;
    virtual void Hide() = 0;
    // Leaves search mode (through LeaveSearchMode), keeping the query unless `clearQuery`.
    virtual void exitSearchMode(bool clearQuery) = 0;
    // The query has changed: the list follows it.
    virtual void applyQuery() = 0;
    // Search mode or the query has changed: the search bar shows them.
    virtual void updateSearchBar() = 0;
    // Reads vim_navigation off the GUI thread; `answer` then runs on the GUI thread with its value
    // (false when it cannot be read).
    virtual void readVimNavigation(std::function<void(bool)> answer) = 0;

   protected:
    ~Popup() = default;
  };

  explicit PopupKeys(Popup& popup) : popup_(popup) {}
  PopupKeys(const PopupKeys&) = delete;
  PopupKeys& operator=(const PopupKeys&) = delete;

  // A key by the name the keyboard reports ("/", "J", "K", "Up", "Down", "Return", "KP_Enter",
  // "Escape", "BackSpace", "Delete", "Menu"; others are ignored).
  void handleKey(const std::string& key);
  // A typed character (code point).
  void handleTypedRune(char32_t rune);

  bool searchMode() const { return searchMode_; }
  const std::string& query() const { return query_; }
  // Leaves search mode; the query is kept unless `clearQuery`.
  void LeaveSearchMode(bool clearQuery);

  // The rows of a show are being loaded: keys wait for them.
  void RowsLoading() { loadPending_ = true; }
  // The load has ended (with rows or without): the keys that waited for it are handled.
  void RowsLoaded();
  // The rows are let go of: the keys that waited for them are dropped.
  void DropHeldKeys();

 private:
  void replayDeferredKeys();
  void enterSearchMode();
  void popQueryRune();

  Popup& popup_;
  bool searchMode_ = false;
  bool suppressSlashRune_ = false;
  std::string query_;
  // A J or K waits for the vim_navigation setting; the keys pressed meanwhile wait behind it.
  struct DeferredKey {
    std::string key;    // a key name, or
    char32_t rune = 0;  // a typed character
  };
  bool vimKeyPending_ = false;
  // The rows of this show are being loaded; the keys pressed meanwhile wait for them.
  bool loadPending_ = false;
  std::deque<DeferredKey> deferredKeys_;
};

}  // namespace vellumix::ui
