#pragma once
// The state of one run of the tool, shared by the behaviour classes and the
// main window (which only renders it). Members keep the system's names.
#include <QString>
#include <QList>
#include <QStringList>
#include <cstdint>
#include <array>
#include <memory>

class IniFile;

// The five device models; the entries of ComboBox_Device in this order, and
// DEVICE/DeviceType holds one of these names.
inline constexpr int kDeviceModelCount = 5;
extern const char *const kDeviceModelNames[kDeviceModelCount];

// Per-port tables are indexed by COM number 1..256; entry 0 is used while no
// port is selected.
inline constexpr int kMaxPortIndex = 256;
using PortTable = std::array<int, kMaxPortIndex + 1>;

// The nine PORT and DEVICE settings, in the order of the settings file.
struct SerialSettings {
    int FDefaultBaudRate = 57600;
    int FDefaultDataBits = 4;   // code 0..4 = 4..8 data bits
    int FDefaultParity = 0;     // 0 None, 1 Odd, 2 Even, 3 Mark, 4 Space
    int FDefaultStopBits = 0;   // 0 one, 1 one and a half, 2 two
    int FComPort = 0;           // current COM number, 0 = none
    bool FLastUsedPort = true;
    int FMaxPortNumber = 32;
    bool FAutoDetect = true;
    QString FDeviceType = QStringLiteral("Field Service Unit");
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // --- settings (bound to the settings file) ---
    SerialSettings SERIAL;
    int FDelayAfterDigital = 8000;
    int FDelayAfterAnalog = 8000;
    int FDelayAfterXML = 50;
    bool FPrimaryFwAsFirst = false;

    PortTable FPortDevice{};
    PortTable FPortBaudRate{};
    PortTable FPortDataBits{};
    PortTable FPortParity{};
    PortTable FPortStopBits{};

    // The settings file with its bindings; created and loaded at start,
    // saved at close (never in an automatic run) and released then.
    std::unique_ptr<IniFile> SettingsFile;

    // --- command line ---
    QStringList CommandLine;      // process arguments without the program
    QString AutoFirmwarePath;     // -fw; non-empty means automatic mode
    int AutoExitCode = 0;         // exit code of an automatic run (0, -1..-5)
    bool NoPortScan = false;      // port list holds only "NONE" and the given port

    // --- window state shared with the behaviour ---
    bool FAutostartArmed = false; // Ctrl+Shift+F armed the repeated start

    // --- packages: the upload item list (item i is grid row i + 1) ---
    QStringList FItemPaths;       // full paths in the work folder, upload order
    QList<int32_t> FItemSizes;    // progress weights, then 9600 for the clock step
    bool FHasDescribedItems = false;
    int CurrentItemIndex = 0;     // the upload job's item; a load resets it
    int SkippedItemCount = 0;     // unticked items passed by NextSelectedItem
    bool FLoadingPackage = false; // a load is running (its error box must not start another)

    bool automaticMode() const { return !AutoFirmwarePath.isEmpty(); }
    // n clamped to the tables: numbers outside 1..256 use entry 0.
    static int portIndex(int n) { return n >= 1 && n <= kMaxPortIndex ? n : 0; }

    // Later subsystems add their run state here, under the system's names:
    //   port handling: FPortNames, PortIsOpen, ClosePortAfterIdentify, FDetectFrame
    //   command engine: FRxBuffer, FPendingQuery, FTransferState
    //   transfers: FSendFiles, FSendCount, FSendIndex, FileTargetSuffix
        //   upload job: CancelRequested, FSelectedItems, ItemStartTick
    //   worker: FWorkerThread
};
