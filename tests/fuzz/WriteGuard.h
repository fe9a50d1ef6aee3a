#pragma once
// A fence for fuzz targets that write files. While armed, every change this
// process makes to the file system (opening for writing, creating folders,
// removing, renaming, linking) must land below the root folder, after
// symbolic links are followed; anything else aborts with the path, so the
// fuzzer reports the input. The file system calls are interposed for the
// whole program, the libraries included.
#include <string>

namespace fuzz {

void ArmWriteGuard(const std::string &root);
void DisarmWriteGuard();

// Arms the guard for one scope.
struct WriteGuardScope {
    explicit WriteGuardScope(const std::string &root) { ArmWriteGuard(root); }
    ~WriteGuardScope() { DisarmWriteGuard(); }
    WriteGuardScope(const WriteGuardScope &) = delete;
    WriteGuardScope &operator=(const WriteGuardScope &) = delete;
};

} // namespace fuzz
