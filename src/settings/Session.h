#pragma once
// The state of one run of the tool, shared by the behaviour classes and the
// main window (which only renders it). Members keep the system's names.
#include "serial/SerialSession.h"
#include "settings/CommandLine.h"
#include "upload/Outcome.h"

#include <QString>
#include <QList>
#include <QStringList>
#include <cstdint>
#include <array>
#include <memory>

class IniFile;

// Per-port tables are indexed by COM number 1..256; entry 0 is used while no
// port is selected.
inline constexpr int kMaxPortIndex = serial::kMaxPortNumber;
using PortTable = serial::PortTable;

// Built of the subsystems' parts, whose members keep the system's names:
// port handling and the device check (SERIAL, the per-port tables, Device).
class Session : public serial::SerialState {
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // --- settings (bound to the settings file; SERIAL and the per-port
    // tables are the serial part's) ---
    int FDelayAfterDigital = 8000;
    int FDelayAfterAnalog = 8000;
    int FDelayAfterXML = 50;
    bool FPrimaryFwAsFirst = false;
    bool FIspPipeline = false;    // ISP/Pipeline: the programmer runs pipelined
    bool FBackupBeforeFlash = false; // UPLOAD/BackupBeforeFlash: read a board's flash out first

    // The settings file with its bindings; created and loaded at start,
    // saved at close (never in an automatic run) and released then.
    std::unique_ptr<IniFile> SettingsFile;

    // --- command line ---
    QStringList CommandLine;      // process arguments without the program
    // CommandLine read once; every start applies this reading.
    const StartOptions &startOptions()
    {
        if (!m_startOptions || m_startOptions->args != CommandLine)
            m_startOptions = ReadStartOptions(CommandLine);
        return *m_startOptions;
    }
    void setStartOptions(StartOptions options)
    {
        CommandLine = options.args;
        m_startOptions = std::move(options);
    }
    QString AutoFirmwarePath;     // -fw; non-empty means automatic mode
    upload::RunEnding ending;     // how an automatic run ends: its exit code
    // NoPortScan (serial part): the port list holds only "NONE" and the given port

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

private:
    std::optional<StartOptions> m_startOptions;

public:
    // The upload job adds its part (CancelRequested, FSelectedItems,
    // ItemStartTick, FSendFiles, ...) as another base.
};
