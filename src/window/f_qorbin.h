#pragma once
// The main window: renders the session's state and forwards user actions.
// Controls carry the system's names as Qt object names.
//
// The handlers grouped below by subject (the port in f_qorbin_serial.cpp,
// packages in f_qorbin_packages.cpp, the upload job) are virtual so that
// tests can replace them.
#include "settings/CommandLine.h"
#include "isp/ProgressMessage.h"
#include "window/StatusPanels.h"
#include "upload/Outcome.h"
#include "run/AutomaticRun.h"

#include <QComboBox>
#include <QStyledItemDelegate>
#include <QMainWindow>
#include <QPointer>
#include <memory>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class Session;
class SessionPortEntryStore;
class WindowSerialView;
class WindowUploadView;
namespace upload {
class UploadSession;
}
class TFileListFrame;
class TForm_About;
class TSplashScreen;

// The port list's entries with what each COMn is (USB product and serial
// number, where known) after the name.
class TPortListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// A drop-down list that reports its opening (the port list rebuilds itself
// then).
class TDropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
signals:
    void DropDown();
};

class TForm_Qorbin_USB : public QMainWindow {
    Q_OBJECT
public:
    // Binds and loads the settings and runs the start-up sequence.
    // options: how an automatic run (-fw on the command line) reports.
    explicit TForm_Qorbin_USB(Session &session, const run::RunOptions &options = {}, QWidget *parent = nullptr);
    ~TForm_Qorbin_USB() override;

    Session &session() { return m_session; }

    // True when the start-up sequence ran to its end (a bad option number
    // ends it early).
    bool StartUpCompleted() const { return m_startUpCompleted; }

    // The status bar's panels (0 version, 1 messages, 2 port state).
    void SetStatusPanel(int panel, const QString &text, int image = kNoImage);
    void ClearStatusPanel(int panel);

    // The About box (Help menu, the help's button, double click on the logo
    // or on status panel 0).
    void ShowAboutBox();
    // The short help (F1, Help menu): the keys, what each row and column
    // means, where the log is; a button opens About.
    void ShowHelp();
    // Its text, for the help box and tests.
    QString HelpText() const;

    // --- controls ---
    QFrame *Panel2 = nullptr;
    QLabel *Label_Port = nullptr;
    TDropDownComboBox *ComboBox_ComTest = nullptr;
    QPushButton *AdvGlowButton_ComTestLineSetup = nullptr;
    QLabel *Label_PortSettings = nullptr;
    QCheckBox *CheckBox_DSR = nullptr;
    QCheckBox *CheckBox_CTS = nullptr;
    QCheckBox *CheckBox_DTR = nullptr;
    QCheckBox *CheckBox_RTS = nullptr;
    QFrame *Panel3 = nullptr;
    QLabel *Label_Device = nullptr;
    QComboBox *ComboBox_Device = nullptr;
    QPushButton *AdvGlowButton_CheckDevice = nullptr;
    QLabel *Image_AutodetectPicture = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label_DevType_1 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label_SerNum_1 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label_FWVers_1 = nullptr;
    QLabel *Label_FileName = nullptr;
    QLineEdit *Edit_FileName = nullptr;
    QPushButton *AdvGlowButton_LoadFile = nullptr;
    QPushButton *AdvGlowButton_Start = nullptr;
    QLabel *Image_Logo_1 = nullptr;
    TFileListFrame *FileList = nullptr; // the file list grid
    TStatusBar *StatusBar1 = nullptr;
    TSplashScreen *SplashScreen = nullptr;
    QMenu *PopupMenu_Panel1 = nullptr;
    QAction *Settings1 = nullptr;
    QAction *Showsignals1 = nullptr;
    // The upload session (upload/UploadSession.h): the port, the device
    // check, the job and the board flows with their timers, rendered by the
    // window's controls through these two views (window/WindowViews.h). The
    // window forwards the user's actions; handlers in f_qorbin_serial.cpp.
    WindowSerialView *PortView = nullptr;
    WindowUploadView *JobView = nullptr;
    upload::UploadSession *Upload = nullptr;

    // --- timers (created disabled unless noted) ---
    QTimer *Timer_Autostart = nullptr;            // 1 ms
    QTimer *Timer_TerminateApplication = nullptr; // 1 ms

    // The file open dialog's filter and filter index (OpenDialog_FWFileName).
    QString OpenDialog_FWFileName_Filter;
    int OpenDialog_FWFileName_FilterIndex = 1;
    QString OpenDialog_FWFileName_FileName; // the dialog's last file

    // What the Start button runs: Start, or Stop while a job runs.
    enum class StartButtonAction { Start, Stop };
    StartButtonAction FStartButtonAction = StartButtonAction::Start;
    bool IsJobRunning() const { return FStartButtonAction == StartButtonAction::Stop; }

    // The port component's line settings: baud rate and the codes of the
    // settings file.
    struct ComponentLineSettings {
        int baudRate = 57600, dataBits = 4, parity = 0, stopBits = 0;
    };
    ComponentLineSettings componentSettings() const;

    // The automatic run (-fw), or null in an interactive window.
    run::AutomaticRun *automaticRun() const { return m_automatic.get(); }

signals:
    // Timer_TerminateApplication has ended the program's work: an
    // automatic run's end (its code in automaticRun()).
    void ApplicationTerminated();

protected:
    bool event(QEvent *event) override;                         // worker progress
    bool eventFilter(QObject *watched, QEvent *event) override; // key preview, drop, clicks
    void closeEvent(QCloseEvent *event) override;               // close request + close handler
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

    // --- the sequence and handlers of the application shell ---
    void FormCreate();          // the start-up sequence
    void BuildPortList();       // the port list at start
    void AutomaticModeStep();
    void EnableFileDrop();
    bool FormShortCut(int key, Qt::KeyboardModifiers modifiers); // true: consumed
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    bool FormCloseQuery();
    void FormClose();
    void Timer_AutostartTimer();
    void Timer_TerminateApplicationTimer();
    void ComboBox_ComTestChange();
    void AdvGlowButton_StartDispatch(); // Start or Stop, as the button's action says
    void ApplyProgressMessage(const ProgressMessage &message);
    void ApplyPortTablesToComponent(int port); // line settings of a port to the port component
    void ShowAboutBoxFromStatusBar(int panel);

    // --- Handlers by subject; tests may replace them ---
    // port handling (f_qorbin_serial.cpp)
    virtual void ComboBox_ComTestDropDown();
    virtual void ComboBox_DeviceChange();
    virtual void AdvGlowButton_CheckDeviceClick();            // the device check (F5)
    virtual void Image_AutodetectPictureClick();              // cancels a running check
    virtual void AdvGlowButton_ComTestLineSetupClick();       // the port settings dialog (F4)
    virtual void Showsignals1Click();
    virtual void CheckBox_DTRClick();
    virtual void CheckBox_RTSClick();
    // packages and the file list (f_qorbin_packages.cpp)
    virtual void AdvGlowButton_LoadFileClick();               // the file open dialog (F6)
    virtual void Edit_FileNameCheck();                        // leaving the box / a key in it
    virtual void LoadPackage(const QString &path);
    // After a load: a package for another model than the one the device
    // told is said on the status bar and its rows are unticked.
    void SayOtherModelOnLoad();
    virtual void SetFileDialogFilter(int model);              // model index 0..4
    virtual void FitHeightToList();
    virtual void FileList_Unlock();
    virtual void FileList_SetElapsedTime(int row, int ms);
    virtual void FileList_ShowColumns23(bool show);
    virtual void ReleasePackageReader() {}                    // each load opens and closes its reader
    bool IsFileForSelectedModel() const;
    // While a job runs: true, and the status bar says why what is refused.
    bool RefusedWhileJob(const QString &what);
    // upload job (forwarded to the session's job)
    virtual void AdvGlowButton_StartClick();                  // the Start operation
    virtual void AdvGlowButton_StopClick();
    virtual bool ConfirmStop();
    virtual void SetItemProgress(int row, double percent);

private:
    friend class WindowSerialView;
    friend class WindowUploadView;
    void buildControls();
    void buildMenus();
    void buildTimers();
    // A device check once the port is chosen (or the saved one is there),
    // so that the model and versions shown are the device's.
    void CheckDeviceSoon();
    QTimer *makeTimer(const char *name, int interval, bool enabled, void (TForm_Qorbin_USB::*handler)());
    bool isOwnKeyTarget(QObject *watched) const;
    void layoutHeader();
    void centreOnScreen();

    Session &m_session;
    std::unique_ptr<SessionPortEntryStore> m_portStore;
    QWidget *m_header = nullptr;
    QPointer<TForm_About> m_about;
    bool m_startUpCompleted = false;
    bool m_closeHandled = false;
    bool m_fileDropEnabled = false;
    std::unique_ptr<run::AutomaticRun> m_automatic;
    QString m_otherModelSaid; // the status bar's note of the last load, if any
};
