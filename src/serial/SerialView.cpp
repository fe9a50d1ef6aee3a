/*
 * Maps the stored device selection to its model name, empty when out of range.
 */
#include "serial/SerialView.h"

#include "serial/LineSettings.h"

namespace serial {

QString SerialViewState::deviceText() const
{
    return deviceSel >= 0 && deviceSel < modelNames().size() ? modelNames()[deviceSel] : QString();
}

} // namespace serial
