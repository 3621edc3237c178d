#pragma once
// Desktop notifications through the org.freedesktop.Notifications service on the session bus.
//
// THREAD-SAFETY: SendNotification may be called from any thread; it never waits for the
// notification server.

#include <string>

namespace vellumix::ui {

// Shows a notification with `title` and `body` (plain text). Sent without waiting for a reply;
// without a session bus, or without a notification server on it, nothing is shown.
void SendNotification(const std::string& title, const std::string& body);

}  // namespace vellumix::ui
