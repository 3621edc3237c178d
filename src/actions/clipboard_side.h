#pragma once
// The running instance's actions service: the actions of service.h with the clipboard service as
// their clipboard side (restore, purge of deleted texts, image sweep, change notices to the
// popup and the tray).
//
// THREAD-SAFETY: NewInstanceActions may be called from any thread; the service it returns is as
// service.h says.

#include <memory>

#include "actions/service.h"
#include "base/logger.h"

namespace vellumix::clipboard {
class Service;
}

namespace vellumix::actions {

// The actions on `repo` with `clipSvc` (which may be null: then as on the command line without an
// instance). Both must outlive the service.
std::unique_ptr<Service> NewInstanceActions(history::Repository& repo, clipboard::Service* clipSvc,
                                            std::shared_ptr<base::Logger> log);

}  // namespace vellumix::actions
