/*
 * Runs one port's identification in a child process and turns its exit and JSON output into known
 * and answer, with a single finished signal whether the child exits, is killed at the time bound
 * or cannot start.
 */
#include "station/PortProbe.h"

#include <QJsonDocument>
#include "station/DeviceRun.h"

#include <QProcessEnvironment>
#include <unistd.h>

namespace {
constexpr int kProbeBoundMs = 20000; // the identification's own bound is 10 s
}

PortProbe::PortProbe(const QString &program, const QString &, int comNumber, QObject *parent)
    : QObject(parent), com(comNumber), m_program(program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    m_process.setProcessEnvironment(env);
    m_process.setStandardInputFile(QProcess::nullDevice());
    // Read before the fork: the modifier runs in the child, where getpid() would give the child's
    // own id.
    const pid_t station = ::getpid();
    m_process.setChildProcessModifier([station] { DeviceRun::ChildEndsWithParent(station); });
    m_bound.setSingleShot(true);
    connect(&m_bound, &QTimer::timeout, this, [this] { m_process.kill(); });
    connect(&m_process, &QProcess::finished, this, &PortProbe::done);
    // QProcess emits no finished() when the program fails to start, so that case must reach done()
    // from here.
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            done();
    });
}

void PortProbe::start()
{
    m_process.start(m_program, {QStringLiteral("--identify"), QStringLiteral("-com%1").arg(com), QStringLiteral("--json")});
    m_bound.start(kProbeBoundMs);
}

void PortProbe::done()
{
    if (m_done)
        return;
    m_done = true;
    m_bound.stop();
    answer = QJsonDocument::fromJson(m_process.readAllStandardOutput()).object();
    const QString model = answer.value(QLatin1String("Model")).toString();
    // A killed child reports CrashExit; output that is not JSON leaves the model empty. Either way
    // known is false.
    known = m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0 && !model.isEmpty() &&
            model != QLatin1String("unknown");
    emit finished(this);
}
