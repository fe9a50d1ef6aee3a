/*
 * Launches one upload as a child process and turns what the child reports into the fields that a
 * table, a window and the ledger read. start() opens a pipe, forks the child with the write end as
 * its descriptor 3 and arms two timers; readPipe() cuts the incoming bytes into lines, and
 * onEvent() updates the fields from them and emits changed. stop(), the timers and kill() only ask
 * the process to end, while onFinished() settles state, reason and exit code once it has. After
 * that record() can build the ledger's entry. setBefore() belongs before start(), since it decides
 * whether the child's own first identification is still taken.
 */
#include "station/DeviceRun.h"

#include "platform/DeviceModel.h"
#include "platform/ProgressEvents.h"
#include "station/LedgerBackend.h"
#include "upload/Outcome.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// The child is told this number after --progress-fd, and the write end is duplicated onto it
// before exec; the two uses have to agree.
constexpr int kProgressFd = 3;
constexpr int kKillAfterStopMs = 20000;
constexpr int kReasonLines = 10; // of the run's standard error: a refusal names every member

// Gives an empty string when v is no object, the key is missing or its value is null, so callers
// need only test isEmpty().
QString deviceField(const QJsonValue &v, const char *key)
{
    return v.toObject().value(QLatin1String(key)).toString();
}

// Widened before the multiplication: as int, 2147484 seconds times 1000 would overflow.
std::chrono::milliseconds inMs(int seconds) { return std::chrono::milliseconds(qint64(seconds) * 1000); }
} // namespace

QJsonObject DeviceRun::deviceRecord(const QJsonValue &model, const QJsonValue &idn, const QJsonValue &versions,
                                    const QJsonValue &serial)
{
    // The same fields before and after, whoever asked; what was not read
    // (not asked, or answered "-") is null.
    const auto field = [](const QJsonValue &v) {
        return v.isString() && !v.toString().isEmpty() && v.toString() != QLatin1String("-") ? v
                                                                                           : QJsonValue(QJsonValue::Null);
    };
    // The versions text is "SYST:VERS?" then the model's further answers,
    // in the order they are asked.
    QJsonValue fw, fw2, gui;
    // For a model that asks both further versions, "1.2/3.4/5/6" gives fw "1.2", fw2 "3.4" and gui
    // "5/6": the rest is joined again, so a slash inside the last answer survives.
    QStringList parts = versions.toString().split(QLatin1Char('/'));
    const int m = platform::deviceModelIndex(model.toString());
    // A model that is not in the table leaves row null; then only fw is filled, because the
    // meaning of the further parts depends on the row.
    const platform::DeviceModel *row = m >= 0 ? &platform::kDeviceModels[size_t(m)] : nullptr;
    if (!versions.toString().isEmpty()) {
        fw = field(parts.takeFirst());
        if (row && row->asksVfw2 && !parts.isEmpty())
            fw2 = field(parts.takeFirst());
        if (row && (row->asksVgui || row->asksVfw2) && !parts.isEmpty())
            gui = field(parts.join(QLatin1Char('/')));
    }
    return {{QStringLiteral("model"), field(model)},
            {QStringLiteral("idn"), field(idn)},
            {QStringLiteral("versions"), field(versions)},
            {QStringLiteral("fw"), field(fw)},
            {QStringLiteral("fw2"), field(fw2)},
            {QStringLiteral("gui"), field(gui)},
            {QStringLiteral("serial"), field(serial)}};
}

// Runs between fork and exec, so it may use only async-signal-safe calls; _exit also skips the
// exit handlers and buffers copied from the station. The parent's pid has to be taken before the
// fork, as getppid() may already name another process here. The kernel ties the death signal to
// the thread that forked, so start() belongs on a thread that outlives the run.
void DeviceRun::ChildEndsWithParent(pid_t parent)
{
    // A station killed (SIGKILL, a closed terminal) takes its runs along:
    // they are stopped as Stop stops them, not left running unrecorded.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) // it died before the line above: no run
        ::_exit(1);
}

DeviceRun::DeviceRun(const RunSettings &settings, int comNumber, const QString &devicePath, QObject *parent)
    : QObject(parent), com(comNumber), port(QStringLiteral("COM%1").arg(comNumber)), device(devicePath),
      m_settings(settings)
{
    // Both begin as objects with every field null, so a record has the same keys even when no
    // device was ever identified.
    before = after = deviceRecord({}, {}, {}, {});
    m_deadline.setSingleShot(true);
    m_silence.setSingleShot(true);
    m_kill.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        stop(QStringLiteral("still running after %1 s").arg(m_settings.deadlineSeconds));
    });
    connect(&m_silence, &QTimer::timeout, this, [this] {
        stop(QStringLiteral("no word from the run for %1 s").arg(m_settings.silenceSeconds));
    });
    // Last resort after stop(): a reason already set, such as the passed deadline, is kept.
    connect(&m_kill, &QTimer::timeout, this, [this] {
        if (reason.isEmpty())
            reason = QStringLiteral("did not end after Stop");
        m_process.kill();
    });
    connect(&m_process, &QProcess::finished, this, &DeviceRun::onFinished);
    // QProcess emits no finished signal when the program cannot be started, so that one error is
    // led to onFinished() here. A crash does emit finished and is left to it.
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onFinished(-1, QProcess::CrashExit);
    });
    // Only the last 65536 characters are kept, which bounds the memory of a talkative run and
    // keeps the end, where onFinished() looks for the reason.
    connect(&m_process, &QProcess::readyReadStandardError, this,
            [this] { m_stderr = (m_stderr + QString::fromLocal8Bit(m_process.readAllStandardError())).right(65536); });
}

DeviceRun::~DeviceRun()
{
    // Done while the pipe and the notifier still exist: waiting can deliver the finished signal,
    // and onFinished() then reads the pipe once more.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    delete m_notifier; // before its descriptor goes
    if (m_pipe >= 0)
        ::close(m_pipe);
}

void DeviceRun::setBefore(const QJsonObject &id)
{
    // A missing status counts as -1 and is refused like any other nonzero one; before, model and
    // serial then stay as they were.
    if (id.value(QLatin1String("status")).toInt(-1) != 0)
        return; // no answer, or the boot loader: nothing identified
    before = deviceRecord(id.value(QLatin1String("Model")), id.value(QLatin1String("IDN")), id.value(QLatin1String("FW")),
                          id.value(QLatin1String("SN")));
    // From here on the run's own identification before its upload no longer replaces before.
    m_probed = true;
    model = deviceField(before, "model");
    if (model.isEmpty() || model == QLatin1String("unknown"))
        model = deviceField(before, "idn");
    serial = deviceField(before, "serial");
}

void DeviceRun::start()
{
    int fds[2];
    // Close-on-exec on both ends keeps them out of other children. A write end inherited by
    // another run would hold this pipe open after its own child has ended.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        state = State::Failed;
        reason = QStringLiteral("no pipe for the run: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        emit finished(this);
        return;
    }
    // The read end does not block, so the loop in readPipe() ends when the pipe is empty instead
    // of freezing the event loop.
    m_pipe = fds[0];
    ::fcntl(m_pipe, F_SETFL, O_NONBLOCK);
    const int writeEnd = fds[1];
    m_notifier = new QSocketNotifier(m_pipe, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceRun::readPipe);

    QStringList args{QStringLiteral("-fw") + m_settings.package, QStringLiteral("-com%1").arg(com)};
    args << m_settings.passOn << QStringLiteral("--quiet") << QStringLiteral("--progress-fd")
         << QString::number(kProgressFd);
    // Taken once, so the log's file name and the record's start time name the same moment.
    started = QDateTime::currentDateTime();
    if (!m_settings.logDir.isEmpty()) {
        logPath = QDir(m_settings.logDir)
                      .absoluteFilePath(QStringLiteral("%1-%2.log").arg(port, started.toString(QStringLiteral("yyyyMMdd-HHmmss"))));
        args << QStringLiteral("--log") << logPath;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every run is a qorbin-usb beside the station: it finds the same
    // settings, ports/ and work folders (and QORBIN_HOME when the station has
    // one) and unpacks into its own port's work folder; nobody can answer a
    // box, so it runs without a display and without a window.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_process.setProcessEnvironment(env);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // Read in the station before the fork, for the comparison in ChildEndsWithParent().
    const pid_t station = ::getpid();
    m_process.setChildProcessModifier([writeEnd, station] {
        ChildEndsWithParent(station);
        // Its own process group: a Ctrl+C on the terminal reaches the
        // station, which stops every run once, not each run on its own.
        ::setpgid(0, 0);
        // When the write end already is descriptor 3, dup2 would do nothing and leave
        // close-on-exec set, so the flag is cleared instead. Otherwise the duplicate made by dup2
        // starts without the flag, and the original closes at exec.
        if (writeEnd == kProgressFd)
            ::fcntl(kProgressFd, F_SETFD, 0);
        else
            ::dup2(writeEnd, kProgressFd);
    });
    state = State::Running;
    m_clock.start();
    // The station's copy of the write end is closed only after start() has forked, since the child
    // duplicates it. Left open, it would keep readPipe() from ever seeing the end of the pipe.
    m_process.start(m_settings.program, args);
    ::close(writeEnd);
    // The deadline is armed once for the whole run; the silence bound starts anew with each event.
    m_deadline.start(inMs(m_settings.deadlineSeconds));
    armSilence();
    emit changed(this, QStringLiteral("started"));
}

// For a run whose start() was not called. It emits the same two signals as a normal end, and with
// no exit code set the record carries null there.
void DeviceRun::cancelBeforeStart()
{
    state = State::Cancelled;
    reason = QStringLiteral("the station stopped before the upload began");
    started = QDateTime::currentDateTime();
    emit changed(this, QStringLiteral("cancelled: ") + reason);
    emit finished(this);
}

void DeviceRun::armSilence() { m_silence.start(inMs(m_settings.silenceSeconds)); }

// An empty reason is a person's stop and can end as Cancelled; a given reason marks a hang, which
// ends as Failed unless the run still reports success. The first call wins: later ones return at
// once, so neither the reason nor the 20 second grace period is renewed.
void DeviceRun::stop(const QString &why)
{
    if (ended() || m_stopRequested)
        return;
    m_stopRequested = true;
    if (!why.isEmpty()) {
        m_hang = true;
        reason = why;
    }
    m_deadline.stop();
    m_silence.stop();
    if (m_process.state() == QProcess::NotRunning)
        return;
    state = State::Stopping;
    m_process.terminate();
    m_kill.start(kKillAfterStopMs);
    emit changed(this, QStringLiteral("stopping") + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
}

void DeviceRun::kill()
{
    // The state is left to onFinished(). With m_stopRequested set, a killed run that told no exit
    // code ends Cancelled, or Failed if it was already being stopped for a hang.
    if (m_process.state() != QProcess::NotRunning) {
        m_stopRequested = true;
        if (reason.isEmpty())
            reason = QStringLiteral("ended by a second interrupt");
        m_process.kill();
    }
}

void DeviceRun::readPipe()
{
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(m_pipe, chunk, sizeof chunk);
        if (n > 0) {
            m_buffer.append(chunk, n);
            continue;
        }
        // At the end of the pipe the descriptor stays readable, so an enabled notifier would fire
        // without pause.
        if (n == 0) // the child's end is closed: nothing more comes
            m_notifier->setEnabled(false);
        break;
    }
    qsizetype nl;
    // A read can end in the middle of a line; the part without a newline stays in m_buffer until a
    // later call completes it. Lines that are not a JSON object are dropped and do not count as a
    // sign of life.
    while ((nl = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(nl);
        m_buffer.remove(0, nl + 1);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            onEvent(doc.object());
    }
}

void DeviceRun::onEvent(const QJsonObject &object)
{
    using platform::progress::Kind;
    // Any JSON object renews the silence bound, even one that fromJson() does not know. Once a
    // stop is requested the bound stays off, and m_kill alone limits the wait.
    if (!m_stopRequested)
        armSilence();
    const std::optional<platform::progress::Event> read = platform::progress::Event::fromJson(object);
    QString line;
    if (!read) {
        emit changed(this, line);
        return;
    }
    const platform::progress::Event &e = *read;
    switch (e.kind) {
    case Kind::Identified: {
        const QJsonObject device = deviceRecord(e.device.model, e.device.idn, e.device.versions, e.device.serial);
        // The station's own identification asked every version (the user
        // interface's too); the run's check before its upload may ask fewer.
        if (e.afterUpload)
            after = device;
        else if (!m_probed)
            before = device;
        // Only gaps are filled, so what the station's own identification found stays; the IDN text
        // stands in for a missing model.
        if (model.isEmpty())
            model = e.device.model.isEmpty() ? e.device.idn : e.device.model;
        if (serial.isEmpty())
            serial = e.device.serial;
        line = QStringLiteral("identified %1: %2 %3 versions %4")
                   .arg(e.afterUpload ? QStringLiteral("after the upload") : QStringLiteral("before the upload"), model,
                        serial, e.device.versions);
        break;
    }
    case Kind::ItemStart:
    case Kind::Progress: {
        item = e.item;
        items = e.items;
        file = e.file;
        // The tens before and after decide whether a line is due: from 19.8 to 20.1 they go from 1
        // to 2 and a line is written, from 20.1 to 29.9 both are 2 and the text stays empty. The
        // changed signal goes out either way.
        const int previous = int(percent);
        percent = e.kind == Kind::Progress ? e.percent : 0;
        // An event without a total leaves the last known byte counts in place, so the overall
        // percentage does not fall back.
        if (e.uploadSize > 0) {
            uploadBytes = e.uploadBytes;
            uploadSize = e.uploadSize;
        }
        // In the first 0.2 s the rate is given as 0, which avoids a division by zero and wild
        // early values.
        bytesPerSecond = e.seconds > 0.2 ? qint64(double(e.bytes) / e.seconds) : 0;
        if (e.kind == Kind::ItemStart)
            line = QStringLiteral("item %1/%2 %3 (%4 bytes) started").arg(item).arg(items).arg(file).arg(e.size);
        else if (int(percent) / 10 != previous / 10) // a line per 10 % for a pipe
            line = QStringLiteral("item %1/%2 %3 %4% %5 B/s").arg(item).arg(items).arg(file).arg(int(percent)).arg(bytesPerSecond);
        break;
    }
    case Kind::ItemEnd:
        itemOutcomes.append({{QStringLiteral("name"), e.file}, {QStringLiteral("outcome"), e.outcome}});
        // An item that ended otherwise keeps the percentage it had reached.
        if (e.outcome == QLatin1String("done"))
            percent = 100;
        line = QStringLiteral("item %1/%2 %3 %4 after %5 s")
                   .arg(item).arg(items).arg(e.file, e.outcome)
                   .arg(e.seconds, 0, 'f', 1);
        break;
    case Kind::Backup:
        backups.append(e.backupRecord());
        line = e.file.isEmpty()
                   ? QStringLiteral("no backup of the %1 board: %2").arg(e.board, e.note)
                   : QStringLiteral("backup of the %1 board: %2 (sha256 %3)").arg(e.board, e.file, e.sha256);
        break;
    case Kind::Final:
        // Tells onFinished() to keep this exit code and not derive one from the process status.
        m_sawFinal = true;
        hasExitCode = true;
        exitCode = e.exitCode;
        if (e.after)
            after = deviceRecord(e.after->model, e.after->idn, e.after->versions, e.after->serial);
        expected = e.expected;
        // A reason set earlier, such as that of a hang, is not replaced by the run's own words.
        if (exitCode != 0 && reason.isEmpty())
            reason = e.meaning;
        // Done, but the device does not run what the package carries: the
        // row and the record say so.
        if (versionsDiffer() && reason.isEmpty())
            reason = expected.toObject().value(QLatin1String("text")).toString();
        break;
    }
    if (e.kind == Kind::ItemStart)
        m_itemOpen = true;
    else if (e.kind == Kind::ItemEnd)
        m_itemOpen = false;
    emit changed(this, line);
}

void DeviceRun::onFinished(int code, QProcess::ExitStatus status)
{
    // Both the finished signal and a failed start lead here; this test lets the run end, and emit
    // finished, only once.
    if (ended())
        return;
    // The final event may still lie in the pipe when the process is gone, so it is read before the
    // exit code and state are decided.
    readPipe();
    m_deadline.stop();
    m_silence.stop();
    m_kill.stop();
    seconds = m_clock.isValid() ? m_clock.elapsed() / 1000.0 : 0;
    if (!m_sawFinal && status == QProcess::NormalExit && code >= 0) {
        // No final event (it ended before its report): its status is the code.
        hasExitCode = true;
        // A process status holds only 0 to 255, so a negative code arrives wrapped: 254 becomes
        // 254 - 256 = -2, while 127 and below stay as they are.
        exitCode = code > 127 ? code - 256 : code;
    }
    // What the run said on standard error is the reason a person reads.
    // (A beep a run without a display could not sound is no part of it.)
    const QStringList told = QString(m_stderr).remove(QChar(7)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // For a failed run the last ten lines of standard error replace even the final event's
    // meaning, but not the reason of a hang.
    if (hasExitCode && exitCode != 0 && !told.isEmpty() && !m_hang)
        reason = told.mid(qMax(0, int(told.size()) - kReasonLines)).join(QLatin1String(" / ")).remove(QLatin1String("qorbin-usb: "));
    if (!hasExitCode && reason.isEmpty())
        reason = m_process.error() == QProcess::FailedToStart
                     ? QStringLiteral("%1 could not be started").arg(m_settings.program)
                     : QStringLiteral("the run crashed");
    // The order of the tests matters: exit code 0 is Done even if a stop was requested meanwhile,
    // and a hang is tested before the cancel because stop() sets m_stopRequested for both.
    if (hasExitCode && exitCode == 0)
        state = State::Done;
    else if (m_hang) // stopped for a hang: that is no person's cancel
        state = State::Failed;
    else if ((hasExitCode && exitCode == upload::toInt(upload::ExitCode::Cancelled)) || m_stopRequested) // a transfer stopped may end -2
        state = State::Cancelled;
    else
        state = State::Failed;
    // An item the run was in when it ended (stopped, killed, crashed) is
    // recorded too, as the end of the run left it.
    if (m_itemOpen && !file.isEmpty()) {
        m_itemOpen = false;
        itemOutcomes.append({{QStringLiteral("name"), file},
                             {QStringLiteral("outcome"), state == State::Cancelled ? QStringLiteral("cancelled")
                                                                                    : QStringLiteral("failed")}});
    }
    // changed goes out before finished, with state, reason and item outcomes already settled, so a
    // receiver of either sees the final values.
    emit changed(this, QStringLiteral("%1 (exit code %2)%3")
                           .arg(stateText(), hasExitCode ? QString::number(exitCode) : QStringLiteral("none"),
                                reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    emit finished(this);
}

QString DeviceRun::stateText() const
{
    switch (state) {
    case State::Waiting: return QStringLiteral("identifying");
    case State::Running: return QStringLiteral("running");
    case State::Stopping: return QStringLiteral("stopping");
    case State::Done: return QStringLiteral("done");
    case State::Failed: return QStringLiteral("failed");
    case State::Cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

double DeviceRun::uploadPercent() const
{
    if (state == State::Done)
        return 100;
    // Clamped to 0 to 100. Without byte totals, item 2 of 4 at 50 % gives ((2 - 1) + 0.5) / 4 =
    // 37.5 %; before the first item the sum is negative and becomes 0.
    if (uploadSize > 0)
        return qBound(0.0, 100.0 * double(uploadBytes) / double(uploadSize), 100.0);
    // A run that tells no bytes: finished items and the current one's share.
    return items > 0 ? qBound(0.0, ((item - 1) + percent / 100.0) / items * 100.0, 100.0) : 0;
}

bool DeviceRun::versionsDiffer() const
{
    // Only an explicit false in "match" counts as a difference; a null expected or a missing
    // "match" does not.
    return expected.isObject() && !expected.toObject().value(QLatin1String("match")).toBool(true);
}

QString DeviceRun::result() const
{
    // Any state besides Done and Cancelled reads "failed", a running one too, so the word holds
    // only once ended() is true.
    return state == State::Done ? QStringLiteral("ok")
           : state == State::Cancelled ? QStringLiteral("cancelled")
                                       : QStringLiteral("failed");
}

QJsonObject DeviceRun::record(const RunSettings &settings) const
{
    QJsonArray list;
    for (const QJsonObject &o : itemOutcomes)
        list.append(o);
    QJsonArray backedUp;
    for (const QJsonObject &o : backups)
        backedUp.append(o);
    // What is unknown is written as null, as with exit_code and backup, so these keys are present
    // in every record. The start time carries its offset from UTC, which Qt leaves out of the ISO
    // text for plain local time. Seconds are rounded to tenths: 12.34 becomes 123 / 10 = 12.3.
    QJsonObject r{{QStringLiteral("station"), settings.station},
                  {QStringLiteral("port"), port},
                  {QStringLiteral("device"), device},
                  {QStringLiteral("model"), model},
                  {QStringLiteral("serial"), serial},
                  {QStringLiteral("before"), before},
                  {QStringLiteral("after"), after},
                  {QStringLiteral("expected"), expected},
                  {QStringLiteral("package"), settings.package},
                  {QStringLiteral("sha256"), settings.sha256},
                  {QStringLiteral("items"), list},
                  {QStringLiteral("backup"), backups.isEmpty() ? QJsonValue() : QJsonValue(backedUp)},
                  {QStringLiteral("result"), result()},
                  {QStringLiteral("exit_code"), hasExitCode ? QJsonValue(exitCode) : QJsonValue()},
                  {QStringLiteral("started"), started.toOffsetFromUtc(started.offsetFromUtc()).toString(Qt::ISODate)},
                  {QStringLiteral("seconds"), qRound(seconds * 10) / 10.0}};
    // Unlike the fields above, id, reason and log are left out altogether when empty.
    if (!id.isEmpty())
        r.insert(QStringLiteral("id"), id);
    if (!reason.isEmpty())
        r.insert(QStringLiteral("reason"), reason);
    if (!logPath.isEmpty())
        r.insert(QStringLiteral("log"), logPath);
    // A NUL in a device's text is kept as it is shown: no database holds one.
    return ledger::StoredRecord(r);
}
