#include "app/Session.h"
#include "app/IniFile.h"

const char *const kDeviceModelNames[kDeviceModelCount] = {
    "Field Service Unit", "Lab Standard 2x30", "Lab Standard 2x20",
    "Gauge Standard 2x20", "Vorsil 5280",
};

Session::Session()
{
    FPortBaudRate.fill(57600);
    FPortDataBits.fill(4);
}

Session::~Session() = default;
