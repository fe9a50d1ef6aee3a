#include "station/Station.h"

#include "platform/ComPorts.h"
#include "platform/ProgramFolder.h"
#include "station/PortProbe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QUuid>
#include <sys/stat.h>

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

// What a port really is: two names (two ports/ links, a link and its
// device) of one device are one device, which gets one run.
QString deviceIdentity(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return canonical(path);
    if (S_ISCHR(st.st_mode))
        return QStringLiteral("rdev %1").arg(quint64(st.st_rdev));
    return QStringLiteral("inode %1 %2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
}

constexpr int kMissingPollsForGone = 3; // a port must stay away this long to count as gone
} // namespace

Station::Station(const StationOptions &options, QObject *parent)
    : QObject(parent), m_options(options),
      // The ledger is never the package nor the settings file it reads.
      m_backend(LedgerBackend::make(options.ledger, {QFileInfo(options.package).absoluteFilePath(),
                                                     platform::programFolder() + QStringLiteral("/Qorbin_USB.ini")})),
      m_ledgerName(m_backend->name())
{
    m_settings.program = QCoreApplication::applicationDirPath() + QStringLiteral("/qorbin-usb");
    m_settings.programFolder = platform::programFolder();
    m_settings.package = QFileInfo(options.package).absoluteFilePath();
    m_settings.station = QSysInfo::machineHostName();
    if (!options.device.isEmpty())
        m_settings.passOn << options.device;
    if (!options.baud.isEmpty())
        m_settings.passOn << options.baud;
    if (options.force)
        m_settings.passOn << QStringLiteral("--force");
    if (options.verifyVersions)
        m_settings.passOn << QStringLiteral("--verify-versions");
    m_settings.logDir = options.logDir.isEmpty() ? QString() : QFileInfo(options.logDir).absoluteFilePath();
    // Each run starts in the station's folder, so the folder goes absolute.
    m_backupDir = options.backupDir.isEmpty() ? QString() : QFileInfo(options.backupDir).absoluteFilePath();
    if (!m_backupDir.isEmpty())
        m_settings.passOn << QStringLiteral("--backup") << m_backupDir;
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

    // What can be checked without a device is checked before any is
    // touched: the log folder, the ports, the ledger.
    const auto writable = [&error](const QString &folder, const char *what) {
        if (folder.isEmpty())
            return true;
        QTemporaryFile probe(folder + QStringLiteral("/.qorbin-station-XXXXXX"));
        if (QDir().mkpath(folder) && probe.open())
            return true;
        error = QStringLiteral("cannot write into the %1 %2%3")
                    .arg(QLatin1String(what), folder,
                         probe.errorString().isEmpty() ? QString() : QStringLiteral(": ") + probe.errorString());
        return false;
    };
    if (!writable(m_settings.logDir, "log folder") || !writable(m_backupDir, "backups folder"))
        return false;
    // The ledger's check is bounded (connect and statements) and done
    // before the event loop runs: a newer table layout ends the station here.
    if (!resolvePorts(error) || !m_backend->check(m_ledgerNotes, error))
        return false;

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

    m_ledger = std::make_unique<LedgerThread>(std::move(m_backend));
    return true;
}

bool Station::resolvePorts(QString &error)
{
    static const QRegularExpression comName(QStringLiteral("^COM([0-9]+)$"), QRegularExpression::CaseInsensitiveOption);
    QHash<QString, QString> seen; // device identity: the name given first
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
        if (n < 1 || n > platform::kMaxComNumber) {
            error = QStringLiteral("%1 is no port (COM1 to COM%2)").arg(name).arg(platform::kMaxComNumber);
            return false;
        }
        const QString path = platform::comDevicePath(n);
        if (path.isEmpty()) {
            error = QStringLiteral("%1 has no device: link it as %2/COM%3 (COM1 to COM96 are /dev/ttyACM0-31, "
                                   "/dev/ttyUSB0-31 and /dev/ttyS0-31)")
                        .arg(name, platform::portsFolder())
                        .arg(n);
            return false;
        }
        // A port named but not there would only fail its run: said now. A
        // watched port may come later.
        if (!m_options.watch && !QFileInfo::exists(path)) {
            error = QStringLiteral("the port %1 does not exist (%2)").arg(name, path);
            return false;
        }
        const QString identity = deviceIdentity(path);
        if (QFileInfo::exists(path) && seen.contains(identity) && !m_ports.contains(n)) {
            m_notes << QStringLiteral("%1 is the same device as %2: it is uploaded once").arg(name, seen.value(identity));
            continue;
        }
        seen.insert(identity, name);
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
    QSet<QString> seen; // a device under two names is asked once, under the first
    for (const platform::SystemPort &p : platform::listSystemPorts())
        if (isSearchable(p) && QFileInfo::exists(p.device) && !seen.contains(deviceIdentity(p.device))) {
            seen.insert(deviceIdentity(p.device));
            present << p.number;
        }
    return present;
}

void Station::begin()
{
    for (const QString &note : std::as_const(m_notes))
        emit message(note);
    for (const QString &note : std::as_const(m_ledgerNotes))
        emit ledgerNote(note);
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
    auto it = m_watched.find(run->com);
    if (it != m_watched.end())
        it->phase = Watched::Finished;
    // The record's own id, made once: a record sent twice is stored once.
    run->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject record = run->record(m_settings);
    if (!m_ledger) { // prepare() did not succeed: nothing can be kept
        onRecorded(run, record, LedgerBackend::Stored::Lost, QStringLiteral("the ledger %1 was not opened").arg(m_ledgerName));
        return;
    }
    ++m_pendingRecords;
    m_ledger->append(record, this, [this, run, record](LedgerBackend::Stored stored, const QString &note) {
        --m_pendingRecords;
        onRecorded(run, record, stored, note);
    });
}

void Station::onRecorded(DeviceRun *run, const QJsonObject &record, LedgerBackend::Stored stored, const QString &note)
{
    switch (stored) {
    case LedgerBackend::Stored::Ledger:
        run->recorded = QStringLiteral("ledger");
        break;
    case LedgerBackend::Stored::Spool:
        // Kept, to be sent later: the device's result stands.
        ++m_spooledRecords;
        run->recorded = QStringLiteral("spool");
        emit ledgerNote(note);
        break;
    case LedgerBackend::Stored::SetAside:
        // Refused by the database for what it holds, kept with the reason.
        run->recorded = QStringLiteral("set aside");
        emit ledgerNote(note);
        break;
    case LedgerBackend::Stored::Lost:
        // Not lost without a word: the record goes where it can be read.
        ++m_lostRecords;
        run->recorded = QStringLiteral("lost");
        emit message(QStringLiteral("%1; the record: %2")
                         .arg(note, QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))));
        break;
    }
    emit runChanged(run, QString());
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
    if (m_ended || !m_probes.isEmpty() || m_pendingRecords > 0)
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
    if (m_lostRecords > 0)
        return RecordLost;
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
    for (const DeviceRun *run : m_runs) {
        QJsonObject record = run->record(m_settings);
        // Where its record went: "ledger", "spool" (sent later) or "lost".
        if (!run->recorded.isEmpty())
            record.insert(QStringLiteral("recorded"), run->recorded);
        devices.append(record);
    }
    return {{QStringLiteral("package"), m_settings.package},
            {QStringLiteral("sha256"), m_settings.sha256},
            {QStringLiteral("ledger"), m_ledgerName},
            {QStringLiteral("spooled"), m_spooledRecords},
            {QStringLiteral("devices"), devices},
            {QStringLiteral("exit_status"), exitStatus()}};
}

bool Station::history(const QString &serial, QObject *context, LedgerThread::HistoryDone done)
{
    if (!m_ledger) {
        done(false, {}, QStringLiteral("the ledger %1 is not open yet").arg(m_ledgerName), {});
        return true;
    }
    return m_ledger->history(serial, context, std::move(done));
}
