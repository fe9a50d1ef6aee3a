#pragma once
#include <string>
#include <vector>

namespace devsim {

// Unpacks a zip archive into destDir. Member names are kept as relative
// paths below destDir; a member whose name is absolute or climbs out with
// ".." refuses the whole archive before anything is written. Returns the
// written files (relative to destDir) in archive order, or false with a
// reason.
bool unpackArchive(const std::string &zipPath, const std::string &destDir,
                   std::vector<std::string> &written, std::string &error);

// A name the sender gave a file, reduced to a safe single file name
// (no folders, no "." or ".."); empty when nothing usable is left.
std::string safeFileName(const std::string &name);

} // namespace devsim
