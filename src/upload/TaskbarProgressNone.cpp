// A build without D-Bus has no launcher entry to show progress on.
#include "upload/TaskbarProgress.h"

namespace upload {

TaskbarProgress::TaskbarProgress() = default;
void TaskbarProgress::send(double, bool) {}

} // namespace upload
