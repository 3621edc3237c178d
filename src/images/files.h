#pragma once
// The files of one stored image: the full image and its thumbnail beside it. Free of the image
// codecs, so that the command line (which links no GUI toolkit) removes an image clip's files
// the same way the running instance does.
//
// THREAD-SAFETY: no state; every function may be called from any thread.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"

namespace vellumix::images {

// The thumbnail's path for a full image's path: "_thumb" before the extension of the last
// element ("/d/images/42.png" gives "/d/images/42_thumb.png"). Pure string function.
std::string ThumbPath(std::string_view path);

// Removes the full image `path` and its thumbnail; missing files are fine. A thumbnail that
// cannot be removed is logged at WARN "could not delete thumbnail" and does not fail the call;
// logs DEBUG "image deleted" with path. Error: "images: delete full "<path>": <cause>".
base::Status DeleteImageFiles(const std::string& path, base::Logger& log);

}  // namespace vellumix::images
