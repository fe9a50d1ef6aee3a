#include "upload/UploadSession.h"

#include "upload/YModemFileSender.h"

#include <cstdio>

namespace upload {

void UploadSession::say(const QString &text)
{
    std::fprintf(stderr, "qorbin-usb: %s\n", text.trimmed().toLocal8Bit().constData());
    std::fflush(stderr);
}

void UploadSession::endAutomaticRun(ExitCode code, const QString &text) { emit automaticEndRequested(code, text); }

UploadSession::UploadSession(const Links &links, const Mode &mode, QObject *parent)
    : QObject(parent),
      ports(links.state, comm, links.status, links.store),
      engine(comm, links.status),
      ident(engine, ports, links.store),
      m_l(links),
      m_sender(std::make_unique<YModemFileSender>(comm))
{
    // Children, so that an owner's window finds their named timers.
    comm.setParent(this);
    ports.setParent(this);
    ident.setParent(this);

    Timer_AutoCloseApplication = new QTimer(this);
    Timer_AutoCloseApplication->setObjectName(QStringLiteral("Timer_AutoCloseApplication"));
    Timer_AutoCloseApplication->setSingleShot(true);
    Timer_AutoCloseApplication->setInterval(5000);
    connect(Timer_AutoCloseApplication, &QTimer::timeout, this, [this] {
        endAutomaticRun(ExitCode::NoVersionAnswer,
                        QStringLiteral("the device's digital firmware did not answer the version query"));
    });

    // An automatic run: a port that cannot be opened ends it with its cause
    // (missing, in use, not allowed); any data from the device disarms the
    // version watchdog; a refused package ends it.
    ports.isAutomaticMode = mode.automatic;
    ports.onAutomaticOpenFailure = [this](const QString &cause) {
        endAutomaticRun(ExitCode::PortNotOpened, cause);
    };
    engine.onDeviceData = [this, automatic = mode.automatic] {
        if (automatic())
            Timer_AutoCloseApplication->stop();
    };
    ident.isAutomaticMode = mode.automatic;
    ident.enableAutoCloseApplication = [this] { Timer_AutoCloseApplication->start(); };
    ident.automaticRefusal = [this](const QString &text) {
        endAutomaticRun(ExitCode::UnusableInput, text);
    };

    m_job = std::make_unique<UploadJob>(
        UploadJob::Links{comm, engine, ident, ports, links.status, links.grid, links.view, *m_sender}, links.items,
        this);
    ident.jobRunning = [this] { return m_job->running(); };
    serial::SerialState &state = links.state;
    m_job->comPort = [&state] { return state.SERIAL.FComPort; };
    m_job->delayAfterXML = mode.delayAfterXML;
    m_job->ending = &links.ending;
    m_job->automatic.active = mode.automatic;
    m_job->automatic.headless = mode.headless;
    m_job->automatic.terminate = [this] { emit terminateRequested(); };
    m_job->automatic.report = &UploadSession::say;

    m_flows = std::make_unique<DeviceBoardFlows>(*m_job, state.Device, this);
    m_flows->delayAfterDigital = mode.delayAfterDigital;
    m_flows->delayAfterAnalog = mode.delayAfterAnalog;
    m_flows->pipeline = mode.ispPipeline;
    m_flows->backupFolder = mode.backupFolder;
    m_job->flows = m_flows.get();
}

UploadSession::~UploadSession()
{
    // The job unhooks itself from the engine and the identification, and is
    // connected to the sender: it goes before them.
    m_job->flows = nullptr;
    m_flows.reset();
    m_job.reset();
    m_sender.reset();
    comm.close();
}

} // namespace upload
