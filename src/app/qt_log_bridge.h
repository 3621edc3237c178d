#pragma once
// Routes Qt's own messages (qDebug, qWarning, ... from Qt and its plugins) through the
// process-wide default logger, so that standard error carries one log format only. A debug
// message becomes DEBUG, an info message INFO, a warning WARN, a critical or fatal message ERROR.
// After a fatal message the process ends with status 1 (Qt would abort).
//
// THREAD-SAFETY: Install once from the main thread; the handler itself runs on whichever thread
// Qt reports from and is safe there (the logger locks per line).

namespace vellumix::app {

// Installs the message handler. Each Qt message becomes one record whose msg is the message
// text, written through base::Logger::Default() as it is at that moment (see the levels below).
// One message is the exception: Qt's report that the X connection broke becomes the ERROR record
// "X server connection lost" (its text as `error`), and the process ends at once with status 1.
void InstallQtLogBridge();

}  // namespace vellumix::app
