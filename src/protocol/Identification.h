#pragma once
#include "protocol/CommandEngine.h"
#include "serial/PortController.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace protocol {

// The device identification chain: "*IDN?", "SYST:VERS?", ("SYST:VFW2?"),
// ("SYST:VGUI?"), "SYST:SERN?". Each answer, handed over by the receive
// event, fills the device panel and sends the next query.
class Identification : public QObject, public serial::DeviceCheckPeer {
    Q_OBJECT
public:
    enum class ChainEnd { Identified, NoResponse, ProgrammableModeClosed };

    Identification(CommandEngine &engine, serial::PortController &ports,
                   serial::PortEntryStore &store, QObject *parent = nullptr);

    // The chain's time-out, 10000 ms.
    QTimer *Timer_AutodetectStop;

    // The upload job's side: is a job running (Start carries Stop), and its end.
    std::function<bool()> jobRunning = [] { return false; };
    std::function<void()> FinishJob = [] {};
    // The chain's time-out during a job, before FinishJob: the job says so.
    std::function<void()> jobUnanswered = [] {};
    // Automatic mode: a missing version answer ends the run through the
    // automatic-mode watchdog instead of a box.
    std::function<bool()> isAutomaticMode = [] { return false; };
    std::function<void()> enableAutoCloseApplication = [] {};
    // Automatic mode: the pre-check refused the package for this device.
    std::function<void(const QString &)> automaticRefusal;
    // Told whenever a chain ends (runs without a window wait for it).
    std::function<void(ChainEnd)> onChainEnd;

    void StartIdentification() override;
    void startDetectionWatchdog() override { Timer_AutodetectStop->start(); }
    void stopDetectionWatchdog() override { Timer_AutodetectStop->stop(); }
    void cancelPendingQuery() override { m_engine.FPendingQuery = 0; }

    void EndDetection() { m_ports.EndDetection(); }
    void Timer_AutodetectStopTimer();
    // Before a Lab Standard job: may a checked user interface go to this
    // device? checkedNames are the file names of the checked rows in order.
    bool CheckGuiPrerequisite(const QStringList &checkedNames);

    // The step for an answer while FPendingQuery is 1..5.
    void IdentificationStep(int pendingQuery);

    static const char *const kProgrammableModeText;

private:
    void stepIdn();
    void stepVers();
    void stepVfw2();
    void stepVgui();
    void stepSern();
    // Appends "/" and a version text to the versions shown.
    void appendVersion(const QString &text);
    void ended(ChainEnd how);
    void closePortIfCheckOpenedIt();

    CommandEngine &m_engine;
    serial::PortController &m_ports;
    serial::SerialView &m_view;
    serial::PortEntryStore &m_store;
    bool m_boxOpen = false;
};

} // namespace protocol
