// The console's stop requests (Ctrl+C, Ctrl+Break, the console closed) take
// the place of signals on Windows: the system calls the handler on a thread
// of its own, which hands the request to the event loop.
#include "platform/SignalStop.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <cstdio>
#include <windows.h>

namespace {
std::atomic<int> g_count{0};
std::atomic<int> g_secondSignalStatus{-1};
QPointer<QObject> g_receiver;
std::function<void(const char *)> *g_onSignal = nullptr;

const char *eventName(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return "SIGINT";
    case CTRL_BREAK_EVENT: return "SIGBREAK";
    default: return "SIGHUP"; // the console closed, the user logs off
    }
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int count = ++g_count;
    if (count >= 2 && g_secondSignalStatus >= 0) {
        const QByteArray name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toLocal8Bit();
        std::fprintf(stderr, "%s: second signal, ending at once\n", name.constData());
        std::fflush(stderr);
        ExitProcess(UINT(g_secondSignalStatus.load()));
    }
    const char *name = eventName(event);
    if (g_receiver)
        QMetaObject::invokeMethod(g_receiver, [name] {
            if (g_onSignal && *g_onSignal)
                (*g_onSignal)(name);
        }, Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(4000); // the system ends the process when this returns: give the stop its time
    return TRUE;
}
} // namespace

namespace platform {

SignalStop::SignalStop(int secondSignalStatus, std::function<void(const char *)> onSignalFn, QObject *parent)
    : QObject(parent), m_onSignal(std::move(onSignalFn))
{
    g_secondSignalStatus = secondSignalStatus;
    g_receiver = this;
    g_onSignal = &m_onSignal;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

SignalStop::~SignalStop()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    g_receiver = nullptr;
    g_onSignal = nullptr;
}

void SignalStop::readPipe() {}

} // namespace platform
