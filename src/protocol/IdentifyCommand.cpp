/*
 * Runs the device check from the command line. It builds its own view, port controller, command
 * engine and identification chain, triggers the check as the button would, and waits in a local
 * event loop until the chain ends or the port is lost. The result goes out as text on two streams
 * and as a status of 0, 1 or 2. The argument front end picks the port and either lets the run
 * write straight to the standard streams or collects both texts and folds them into one JSON
 * object.
 */
#include "protocol/IdentifyCommand.h"

#include "platform/DeviceModel.h"
#include "platform/EscapedText.h"
#include "platform/UserPrompt.h"
#include "protocol/CommandEngine.h"
#include "protocol/Identification.h"
#include "serial/LineSettings.h"
#include "serial/PortController.h"
#include "serial/PortNames.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>
#include <optional>

namespace protocol {

int RunIdentify(serial::SerialState &session, int comPort, QTextStream &out, QTextStream &err,
                int timeoutMs)
{
    if (comPort < 1 || comPort > serial::kMaxPortNumber) {
        err << "No port: give -comN with N from 1 to " << serial::kMaxPortNumber << "\n";
        err.flush();
        return 1;
    }
    serial::SerialViewState view;
    view.portItems = QStringList{QStringLiteral("NONE"), QStringLiteral("COM%1").arg(comPort)};
    view.portSel = 1;
    const int stored = session.FPortDevice[comPort];
    // A stored number outside the model list becomes -1, no selection, so the view gets no index
    // past modelNames().
    view.deviceSel = stored >= 0 && stored < serial::modelNames().size() ? stored : -1;
    // The caller's session is changed here and keeps this port after the return.
    session.SERIAL.FComPort = comPort;

    serial::VaComm comm;
    serial::MemoryPortEntryStore store(session); // nothing reaches the settings file
    serial::PortController ports(session, comm, view, store);
    CommandEngine engine(comm, view);
    Identification ident(engine, ports, store);
    ident.Timer_AutodetectStop->setInterval(timeoutMs);

    // The programmable-mode box has nobody to answer it: closing it ends the run.
    platform::ScriptedPrompt prompt;
    prompt.answers = {platform::PromptAnswer::Closed};
    // Puts the former prompt back on each return path. The old pointer is read while this object
    // is built, so that must come before the setUserPrompt() below. Being declared after prompt,
    // it is destroyed first, and the global pointer does not outlast the object it points to.
    struct RestorePrompt {
        platform::UserPrompt *previous = &platform::userPrompt();
        ~RestorePrompt() { platform::setUserPrompt(previous); }
    } restorePrompt;
    platform::setUserPrompt(&prompt);

    QEventLoop loop;
    std::optional<Identification::ChainEnd> end;
    QString lostMessage;
    ident.onChainEnd = [&](Identification::ChainEnd how) {
        end = how;
        loop.quit();
    };
    QObject::connect(&comm, &serial::VaComm::portLost, &loop, [&](const QString &message) {
        lostMessage = message;
        loop.quit();
    });

    ports.AdvGlowButton_CheckDeviceClick();
    if (!ports.PortIsOpen) {
        err << view.status1.text << "\n";
        err.flush();
        return 1;
    }
    // The click itself may already have ended the chain or lost the port. A quit() before exec()
    // has no effect, so entering the loop then could wait without end.
    if (!end && lostMessage.isEmpty())
        loop.exec();
    ports.Timer_AutoClosePort->stop();
    comm.close();

    // Looked at before the switch: when the port was lost, end may hold no value to dereference.
    if (!lostMessage.isEmpty()) {
        err << lostMessage << "\n";
        err.flush();
        return 1;
    }
    switch (*end) {
    case Identification::ChainEnd::Identified:
        // The device's own texts: no control byte of theirs reaches the terminal.
        out << "IDN: " << platform::EscapedText(view.devTypeText) << "\n"
            << "FW: " << platform::EscapedText(view.fwVersText) << "\n"
            << "SN: " << platform::EscapedText(view.serNumText) << "\n"
            << "Model: "
            << (session.Device.DetectedModel >= 0 ? platform::deviceModelName(session.Device.DetectedModel)
                                                  : QStringLiteral("unknown"))
            << "\n";
        out.flush();
        return 0;
    case Identification::ChainEnd::ProgrammableModeClosed:
        out << QString::fromLatin1(Identification::kProgrammableModeText).section(QLatin1Char('\n'), 0, 0)
            << "\n";
        out.flush();
        return 2;
    case Identification::ChainEnd::NoResponse:
        break;
    }
    err << "DEVICE DOES NOT RESPOND\n";
    if (!view.statusHint.isEmpty())
        err << view.statusHint << "\n";
    err.flush();
    return 1;
}

bool isIdentifyRequest(const QStringList &arguments)
{
    // The whole argument must match, in any case: "--IDENTIFY" counts, "--identify=1" does not.
    for (const QString &a : arguments)
        if (a.compare(QLatin1String("--identify"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

int IdentifyMain(const QStringList &arguments, serial::SerialState &session, bool json)
{
    int port = session.SERIAL.FComPort;
    // The last "-com" argument wins. "-com7" is turned into "COM7" for PortNumberFromName();
    // RunIdentify() checks the range of what comes back.
    for (const QString &argument : arguments) {
        const QString a = argument.toLower();
        if (a.startsWith(QLatin1String("-com")))
            port = serial::PortNumberFromName(a.mid(1).toUpper());
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!json)
        return RunIdentify(session, port, out, err);
    // The printed fields ("IDN: ...") as keys of one object; what went to
    // standard error becomes its "error".
    QString text, problem;
    // The streams buffer their text. The strings are complete when read below because
    // RunIdentify() flushes on each path that returns.
    QTextStream textOut(&text), textErr(&problem);
    const int status = RunIdentify(session, port, textOut, textErr);
    QJsonObject result;
    result.insert(QStringLiteral("port"), QStringLiteral("COM%1").arg(port));
    // "FW: 2.61" gives the key "FW" with the value "2.61". The cut is at the first ": ", so a
    // later one stays in the value; a line without any goes under "state".
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1String(": "));
        if (colon > 0)
            result.insert(line.left(colon), line.mid(colon + 2));
        else
            result.insert(QStringLiteral("state"), line);
    }
    if (!problem.trimmed().isEmpty())
        result.insert(QStringLiteral("error"), problem.trimmed());
    result.insert(QStringLiteral("status"), status);
    out << QJsonDocument(result).toJson(QJsonDocument::Compact) << "\n";
    out.flush();
    if (!problem.isEmpty()) {
        err << problem;
        err.flush();
    }
    return status;
}

} // namespace protocol
