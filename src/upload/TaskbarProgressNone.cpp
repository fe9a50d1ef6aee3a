// A build without D-Bus has no launcher entry to show progress on.
#include "upload/TaskbarProgress.h"

namespace upload {

TaskbarProgress::TaskbarProgress() = default;
void TaskbarProgress::SetValue(int value)
{
    m_lastValue = value;
    m_visible = true;
}
void TaskbarProgress::Reset()
{
    m_lastValue = -1;
    m_visible = false;
}
void TaskbarProgress::send(double, bool) {}

} // namespace upload
