#include "station/Station.h"

#include "platform/ComPorts.h"
#include "platform/ProgramFolder.h"
#include "station/PortProbe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

namespace {
// Instruments are USB devices; the PC's own serial ports (ttyS) are asked
// only when named or linked in ports/, as writing to whatever hangs there
// is nobody's intent.
bool isSearchable(const platform::SystemPort &p) { return !p.device.startsWith(QLatin1String("/dev/ttyS")); }

QString canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

constexpr int kMissingPollsForGone = 3; // a port must stay away this long to count as gone
} // namespace

Station::Station(const StationOptions &options, QObject *parent)
    : QObject(parent), m_options(options),
      m_ledger(options.ledger.isEmpty() ? Ledger::defaultPath() : QFileInfo(options.ledger).absoluteFilePath())
{
    m_settings.program = QCoreApplication::applicationDirPath() + QStringLiteral("/qorbin-usb");
    m_settings.programFolder = platform::programFolder();
    m_settings.package = QFileInfo(options.package).absoluteFilePath();
    if (!options.device.isEmpty())
        m_settings.passOn << options.device;
    if (!options.baud.isEmpty())
        m_settings.passOn << options.baud;
    m_settings.logDir = options.logDir.isEmpty() ? QString() : QFileInfo(options.logDir).absoluteFilePath();
    m_settings.deadlineSeconds = options.deadlineSeconds;
    m_settings.silenceSeconds = options.silenceSeconds;
    m_poll.setInterval(options.pollMs);
    connect(&m_poll, &QTimer::timeout, this, &Station::poll);
}

Station::~Station() = default;

bool Station::prepare(QString &error)
{
    const QFileInfo info(m_settings.package);
    if (!info.isFile()) {
        error = QStringLiteral("the package %1 is no file").arg(m_settings.package);
        return false;
    }
    QFile file(m_settings.package);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !sha.addData(&file)) {
        error = QStringLiteral("cannot read the package %1: %2").arg(m_settings.package, file.errorString());
        return false;
    }
    m_settings.sha256 = QString::fromLatin1(sha.result().toHex());

    // Loaded as each run will load it, once, before any device is touched.
    QProcess list;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    list.setProcessEnvironment(env);
    list.start(m_settings.program, {QStringLiteral("--list-package"), m_settings.package, QStringLiteral("--json")});
    if (!list.waitForFinished(120000)) {
        list.kill();
        list.waitForFinished();
        error = list.error() == QProcess::FailedToStart
                    ? QStringLiteral("%1 could not be started").arg(m_settings.program)
                    : QStringLiteral("loading the package took more than 120 s");
        return false;
    }
    if (list.exitStatus() != QProcess::NormalExit || list.exitCode() != 0) {
        error = QStringLiteral("the package cannot be loaded: %1")
                    .arg(QString::fromLocal8Bit(list.readAllStandardError()).trimmed().replace(QLatin1Char('\n'), QLatin1String(" / ")));
        return false;
    }
    for (const QJsonValue &row : QJsonDocument::fromJson(list.readAllStandardOutput()).object().value(QLatin1String("rows")).toArray())
        m_items += row.toObject().value(QLatin1String("tick")).toBool() ? 1 : 0;

    if (!m_settings.logDir.isEmpty() && !QDir().mkpath(m_settings.logDir)) {
        error = QStringLiteral("cannot make the log folder %1").arg(m_settings.logDir);
        return false;
    }
    return resolvePorts(error) && m_ledger.check(error);
}

bool Station::resolvePorts(QString &error)
{
    static const QRegularExpression comName(QStringLiteral("^COM([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
    for (const QString &name : m_options.ports) {
        int n = 0;
        const QRegularExpressionMatch m = comName.match(name);
        if (m.hasMatch()) {
            n = m.captured(1).toInt();
        } else {
            // A device path: the link in ports/ that leads to it, else the
            // COM number of its device (a /dev/serial/by-id link included).
            const QString target = canonical(name);
            if (!QFileInfo::exists(target)) {
                error = QStringLiteral("the port %1 does not exist").arg(name);
                return false;
            }
            for (const platform::SystemPort &p : platform::listSystemPorts())
                if (p.device.startsWith(platform::portsFolder()) && canonical(p.device) == target)
                    n = p.number;
            if (n == 0)
                n = platform::comNumberForDevice(target);
            if (n == 0) {
                error = QStringLiteral("%1 has no COM number: link it as %2/COMn").arg(name, platform::portsFolder());
                return false;
            }
        }
        if (n < 1 || n > platform::kMaxComNumber || platform::comDevicePath(n).isEmpty()) {
            error = QStringLiteral("%1 is no port (COM1 to COM%2)").arg(name).arg(platform::kMaxComNumber);
            return false;
        }
        if (!m_ports.contains(n))
            m_ports << n;
    }
    return true;
}

QList<int> Station::presentPorts() const
{
    QList<int> present;
    if (!m_ports.isEmpty()) {
        for (int n : m_ports)
            if (QFileInfo::exists(platform::comDevicePath(n)))
                present << n;
        return present;
    }
    for (const platform::SystemPort &p : platform::listSystemPorts())
        if (isSearchable(p) && QFileInfo::exists(p.device))
            present << p.number;
    return present;
}

void Station::begin()
{
    if (m_options.watch) {
        emit message(QStringLiteral("watching for instruments; SIGINT (Ctrl+C) ends the station"));
        poll();
        m_poll.start();
        return;
    }
    if (!m_ports.isEmpty()) {
        // Every port named has its row from the start, in the order given.
        for (int n : m_ports)
            probe(n, addRun(n));
        return;
    }
    m_discovering = true;
    const QList<int> present = presentPorts();
    emit message(QStringLiteral("looking for instruments on %1 port(s)").arg(present.size()));
    for (int n : present)
        probe(n);
    checkEnd();
}

void Station::probe(int com, DeviceRun *named)
{
    auto *p = new PortProbe(m_settings.program, m_settings.programFolder, com, this);
    m_probes << p;
    connect(p, &PortProbe::finished, this, [this, named](PortProbe *probe) {
        m_probes.removeOne(probe);
        probe->deleteLater();
        auto it = m_watched.find(probe->com);
        if (named) {
            // A named port gets its run whatever it answered: the run says
            // what is wrong with it.
            named->setBefore(probe->answer);
            if (m_stopping)
                named->cancelBeforeStart();
            else
                named->start();
        } else if (probe->known && !m_stopping) {
            if (it != m_watched.end())
                it->phase = Watched::Running;
            DeviceRun *run = addRun(probe->com);
            run->setBefore(probe->answer);
            run->start();
        } else if (it != m_watched.end()) {
            it->phase = Watched::Finished; // not an instrument: again only after it has been away
        }
        checkEnd();
    });
    p->start();
}

DeviceRun *Station::addRun(int com)
{
    auto *run = new DeviceRun(m_settings, com, canonical(platform::comDevicePath(com)), this);
    m_runs << run;
    connect(run, &DeviceRun::changed, this, &Station::runChanged);
    connect(run, &DeviceRun::finished, this, &Station::onRunFinished);
    emit runAdded(run);
    return run;
}

void Station::onRunFinished(DeviceRun *run)
{
    QString error;
    if (!m_ledger.append(run->record(m_settings), error))
        emit message(error);
    auto it = m_watched.find(run->com);
    if (it != m_watched.end())
        it->phase = Watched::Finished;
    checkEnd();
}

void Station::poll()
{
    if (m_stopping)
        return;
    const QList<int> present = presentPorts();
    for (int n : present) {
        auto it = m_watched.find(n);
        if (it == m_watched.end()) {
            m_watched.insert(n, Watched{});
            probe(n);
        } else {
            it->missingPolls = 0;
        }
    }
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        // A port forgotten is uploaded again when it comes back; one whose
        // run still goes is kept (a device restarting may vanish a while).
        if (!present.contains(it.key()) && it->phase == Watched::Finished && ++it->missingPolls >= kMissingPollsForGone)
            it = m_watched.erase(it);
        else
            ++it;
    }
}

void Station::requestStop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_poll.stop();
    emit message(QStringLiteral("stopping: every running upload is cancelled"));
    for (DeviceRun *run : m_runs)
        run->stop();
    checkEnd();
}

void Station::forceStop()
{
    m_stopping = true;
    m_poll.stop();
    for (DeviceRun *run : m_runs)
        run->kill();
    checkEnd();
}

void Station::checkEnd()
{
    if (m_ended || !m_probes.isEmpty())
        return;
    if (m_options.watch && !m_stopping)
        return;
    for (const DeviceRun *run : m_runs)
        if (!run->ended())
            return;
    m_ended = true;
    if (m_discovering && m_runs.isEmpty())
        emit message(QStringLiteral("no port answered as a known model"));
    emit ended(exitStatus());
}

int Station::exitStatus() const
{
    if (m_runs.isEmpty())
        return m_discovering && !m_stopping ? NoDevice : AllOk;
    for (const DeviceRun *run : m_runs)
        if (run->state != DeviceRun::State::Done)
            return SomeFailed;
    return AllOk;
}

QJsonObject Station::summary() const
{
    QJsonArray devices;
    for (const DeviceRun *run : m_runs)
        devices.append(run->record(m_settings));
    return {{QStringLiteral("package"), m_settings.package},
            {QStringLiteral("sha256"), m_settings.sha256},
            {QStringLiteral("ledger"), m_ledger.path()},
            {QStringLiteral("devices"), devices},
            {QStringLiteral("exit_status"), exitStatus()}};
}
