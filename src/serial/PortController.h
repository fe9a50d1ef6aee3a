#pragma once
#include "platform/ComPorts.h"
#include "serial/SerialSession.h"
#include "serial/SerialView.h"
#include "serial/VaComm.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace serial {

// What Start and the device check say with no port chosen ("NONE"): what to
// do, where the device box stands while there is no port.
extern const char kNoPortChosenText[];

// The identification side of the device check, implemented by the command
// protocol.
class DeviceCheckPeer {
public:
    virtual ~DeviceCheckPeer() = default;
    virtual void StartIdentification() = 0;
    virtual void startDetectionWatchdog() = 0; // Timer_AutodetectStop
    virtual void stopDetectionWatchdog() = 0;
    virtual void cancelPendingQuery() = 0;     // no answer awaited any more
};

// What the port settings dialog chose, as list positions (-1: no selection).
struct PortDialogChoice {
    QString baudText;
    int dataBitsPos = -1;
    int parityPos = -1;
    int stopBitsPos = -1;
};

// Port list, opening and closing with the per-port line settings, the device
// check with its animation, the port settings sequence, the line signals and
// the lost-port recovery. Owns no widgets: the view shows what it is told.
class PortController : public QObject {
    Q_OBJECT
public:
    PortController(SerialState &session, VaComm &comm, SerialView &view,
                   PortEntryStore &store, QObject *parent = nullptr);

    void setDeviceCheckPeer(DeviceCheckPeer *peer) { m_peer = peer; }

    // Automatic mode: the port could not be opened (exit code -1 and end).
    std::function<bool()> isAutomaticMode = [] { return false; };
    std::function<void(const QString &)> onAutomaticOpenFailure = [](const QString &) {}; // the cause
    // Where the system's ports come from (tests replace it). Each list
    // shown is one call: listing walks the system's devices.
    std::function<QList<platform::SystemPort>()> fetchPorts = [] { return platform::listSystemPorts(); };

    // Port list: built at start, refreshed on drop-down, change handler.
    void BuildPortList();
    void ComboBox_ComTestDropDown();
    void ComboBox_ComTestChange();
    void ComboBox_DeviceChange();

    bool OpenPort();
    void ClosePort();
    void ShowLineSettings(const QString &text);
    // Applies the stored line settings of port n to the component.
    void ApplyPortLineSettings(int n);

    // Device check (F5 while the check button shows), its cancel (click on
    // the detection picture, F5 during a check) and its animation.
    void AdvGlowButton_CheckDeviceClick();
    void StartDetection();
    // Ends the check's display: animation off, check button back.
    void EndDetection();
    void Image_AutodetectPictureClick();
    // F5: the check when its button shows, otherwise the cancel.
    void deviceCheckKey();

    // Port settings sequence (menu "Settings...", the button, F4). The
    // dialog runner shows the dialog for the component and returns true on
    // OK with the choice filled; the dialog has applied it to the component.
    using DialogRunner = std::function<bool(VaComm &, PortDialogChoice &)>;
    void PortSettingsSequence(const DialogRunner &runDialog);

    void ShowsignalsClick();
    void CheckBox_DTRClick(bool checked);
    void CheckBox_RTSClick(bool checked);
    void ProbePorts();
    void startLinePolls();

    QStringList FPortNames;
    // One listing of the system's ports: the sorted names, and what each is.
    QStringList listPorts(QMap<int, platform::SystemPort> &details);
    bool PortIsOpen = false;
    bool ClosePortAfterIdentify = false;
    int FDetectFrame = 0;

    // The timers, the controller's own (named, so a window finds them).
    QTimer *Timer_AutoClosePort; // 10 ms
    QTimer *Timer_Autodetect;    // 100 ms
    QTimer *Timer_DSR;           // 1000 ms
    QTimer *Timer_CTS;           // 1000 ms

    void Timer_AutoClosePortTimer();
    void Timer_AutodetectTimer();
    void Timer_DSRTimer();
    void Timer_CTSTimer();
    // Start-up line settings: the current port's tables, or 57600 8N1
    // without a port.
    void ApplyStartLineSettings();

    // Forgets what the device told and empties the device panel's labels.
    void clearDeviceInfo();

    VaComm &comm() { return m_comm; }
    SerialView &view() { return m_view; }
    SerialState &session() { return m_s; }

signals:
    void portListRebuilt(); // the lost-port recovery rebuilt the list

private:
    void clearStatus() { m_view.setStatusMessage(kImageNone, QString()); }

    SerialState &m_s;
    VaComm &m_comm;
    SerialView &m_view;
    PortEntryStore &m_store;
    DeviceCheckPeer *m_peer = nullptr;
};

} // namespace serial
