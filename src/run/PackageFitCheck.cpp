#include "run/PackageFitCheck.h"

#include "settings/Session.h"
#include "upload/UploadSession.h"
#include "packages/NameRules.h"
#include "platform/DeviceModel.h"
#include "platform/DiagnosticLog.h"
#include "platform/System.h"
#include "platform/UserPrompt.h"
#include "protocol/CommandEngine.h"
#include "protocol/TextTools.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <cstdio>

namespace {

constexpr int kAnswerBoundMs = 700;       // a running device answers within a few ms
// A device that has just been switched on, restarted or plugged in answers
// only once its firmware runs: its first query is asked again while the
// line stays silent, up to this bound, so that a late device is checked
// like a quick one instead of passing as "not identified".
constexpr int kFirstAnswerBoundMs = 5000;
constexpr int kAnswerCapacity = 4096;
constexpr int kErrorPauseMs = 100;        // before "*IDN?" is asked again after an error answer     // a long answer is read whole, never cut

struct Answer {
    QByteArray text; // the answer line, empty when none
    bool heard = false; // any byte came (a boot loader, a garbled line)
};

// The first line that answers command, without its line end and the control
// bytes before it; empty when none comes within the bound or the device
// answers from its boot loader. fits picks the answer among other lines (a
// late answer to an earlier query).
Answer ask(protocol::CommandEngine &engine, const QByteArray &command,
           bool (*fits)(const QByteArray &) = nullptr)
{
    Answer a;
    engine.comm().purgeRead();
    if (!engine.SendCommand(command))
        return a;
    QByteArray buffer(kAnswerCapacity, '\0');
    for (int lines = 0; lines < 4; ++lines) {
        const int n = engine.ReadAnswer(buffer.data(), int(buffer.size()), "\r\n", kAnswerBoundMs);
        if (n == 0) {
            a.heard = a.heard || buffer[0] != 0;
            return a;
        }
        a.heard = true;
        QByteArray text(buffer.constData(), n);
        qsizetype i = 0;
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x20)
            ++i;
        text = text.mid(i).trimmed();
        if (text.isEmpty() || text == command)
            continue; // an echo or an empty line
        if (text == "RESEND" || text == "?")
            return a; // a boot loader
        if (fits && !fits(text))
            continue;
        a.text = text;
        return a;
    }
    return a;
}

bool isVersionText(const QByteArray &t) { return !t.isEmpty() && t[0] >= '0' && t[0] <= '9'; }

// The device's answer to a line it did not understand: after a reset in the
// middle of a transfer, left-over bytes spoil the first "*IDN?". It tells
// nothing about the device.
bool isErrorAnswer(const QByteArray &t) { return t.trimmed().toLower().startsWith("error"); }

// "*IDN?" until the device says anything that is not an error, within
// kFirstAnswerBoundMs. A device that only ever answers errors did not
// identify itself (empty). The automatic run's signals are seen meanwhile;
// the user's input waits.
QByteArray askIdentification(protocol::CommandEngine &engine, bool &waited)
{
    const std::uint32_t start = platform::tickCount();
    for (;;) {
        const Answer a = ask(engine, "*IDN?");
        const bool error = isErrorAnswer(a.text);
        if (!error && (a.heard || !engine.comm().active()))
            return a.text;
        if (!engine.comm().active() || platform::tickCount() - start >= kFirstAnswerBoundMs)
            return error ? QByteArray() : a.text;
        waited = true;
        if (error) {
            platform::DiagnosticLog::write("fit", QStringLiteral("\"*IDN?\" answered with an error: asked again"));
            QThread::msleep(kErrorPauseMs); // a device that answers only errors is not asked a thousand times
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

// "0 Field Service Unit, 1 Lab Standard 2x30, ...": what -devN takes.
QString ModelNumbers()
{
    QStringList models;
    for (int m = 0; m < platform::kDeviceModelCount; ++m)
        models << QStringLiteral("%1 %2").arg(m).arg(platform::deviceModelName(m));
    return models.join(QStringLiteral(", "));
}

void say(const QString &text)
{
    std::fprintf(stderr, "qorbin-usb: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

packages::FitDevice AskDeviceForFit(protocol::CommandEngine &engine)
{
    packages::FitDevice d;
    bool waited = false;
    const QByteArray idn = askIdentification(engine, waited);
    if (waited)
        platform::DiagnosticLog::write("fit", idn.isEmpty() ? QStringLiteral("the device stayed silent")
                                                            : QStringLiteral("the device answered late"));
    if (idn.isEmpty())
        return d;
    d.model = platform::modelForIdentification(idn);
    d.identified = d.model >= 0;
    d.identification = QString::fromLatin1(idn);
    const QByteArray vers = ask(engine, "SYST:VERS?", isVersionText).text;
    if (!vers.isEmpty()) {
        d.digitalKnown = true;
        d.digital = protocol::ParseVersion(vers);
        d.digitalText = QString::fromLatin1(vers);
    }
    if (d.model >= 0) {
        const platform::DeviceModel &m = platform::kDeviceModels[size_t(d.model)];
        if (m.asksVfw2 && m.hasAnalogBoard && m.asksVersionQueries(d.digital)) {
            const QByteArray vfw2 = ask(engine, "SYST:VFW2?").text;
            if (vfw2.contains('.') && isVersionText(vfw2)) {
                d.analogKnown = true;
                d.analog = protocol::ParseVersion(vfw2);
                d.analogText = QString::fromLatin1(vfw2);
            }
        }
    }
    d.serial = QString::fromLatin1(ask(engine, "SYST:SERN?").text);
    return d;
}

void InstallPackageFitCheck(upload::UploadJob &job, protocol::CommandEngine &engine, serial::SerialView &view,
                            Session &session, std::function<QString()> packageName, bool force)
{
    job.fitCheck = [&session, &job, &engine, &view, packageName, force]() -> bool {
        packages::FitDevice device = AskDeviceForFit(engine);
        // A stop that came while a silent device was asked ends this Start.
        if (job.automatic.active() && job.ending->failed())
            return false;
        serial::DeviceInfo &info = session.Device;
        if (device.identified || !device.identification.isEmpty()) {
            // What the device just said is what the window shows.
            info.DevType = device.identification;
            info.SerNum = device.serial;
            info.DetectedModel = device.model;
            info.VersionQueryModel = platform::versionQueryModel(device.identification.toLatin1());
            if (device.digitalKnown) {
                info.DigitalVersion = device.digital;
                info.FwVers = device.digitalText + (device.analogKnown ? QLatin1Char('/') + device.analogText : QString());
            }
            view.setDevType(info.DevType);
            view.setFwVers(info.FwVers);
            view.setSerNum(info.SerNum);
            if (device.model >= 0 && view.deviceIndex() != device.model) {
                view.setDeviceIndex(device.model);
                session.SERIAL.FDeviceType = view.deviceText();
            }
        }
        if (!device.identified)
            device.model = view.deviceIndex(); // what the user says is there

        QList<packages::FitItem> items;
        for (int i = 0; i < session.FItemPaths.size(); ++i)
            items.append({QFileInfo(session.FItemPaths[i]).fileName(), job.state.FSelectedItems.value(i)});
        const QString package = packages::FileNamePart(packageName());
        const packages::FitVerdict verdict = packages::CheckPackageFit(package, items, device);
        platform::DiagnosticLog::write("fit", QStringLiteral("%1 on %2 (%3): %4")
                                                  .arg(package, device.identification,
                                                       device.identified ? QStringLiteral("identified")
                                                                         : QStringLiteral("not identified"),
                                                       QLatin1String(packages::FitReasonName(verdict.reason))));
        if (verdict.fits())
            return true;
        const bool automatic = job.automatic.active();
        const QString caption = QStringLiteral("Qorbin COM%1").arg(session.SERIAL.FComPort);
        auto overridden = [&](const QString &how) {
            const QString text = QStringLiteral("%1 overridden (%2): %3")
                                     .arg(QLatin1String(packages::FitReasonName(verdict.reason)), how, verdict.text);
            platform::DiagnosticLog::write("fit", text);
            if (automatic)
                say(text);
            return true;
        };
        if (force)
            return overridden(QStringLiteral("--force"));
        // A device in its boot loader cannot say its model: only the user can.
        const bool modelUnknown = !device.identified && verdict.reason == packages::FitReason::OtherModel;
        if (automatic) {
            job.fail(upload::ExitCode::UnusableInput,
                     verdict.text +
                         (modelUnknown ? QStringLiteral("\nName the device's model with -devN (%1).").arg(ModelNumbers())
                                       : QString()) +
                         (verdict.refused() ? QStringLiteral("\nNothing was written to the device; "
                                                             "--force uploads it anyway.")
                                            : QStringLiteral("\nAn automatic run does not downgrade; "
                                                             "--force uploads it anyway.")));
            return false;
        }
        if (verdict.refused()) {
            platform::PromptRequest box;
            box.kind = platform::PromptKind::Error;
            box.caption = caption;
            box.text = verdict.text +
                       (modelUnknown ? QStringLiteral("\nChoose the device's model in the model box.") : QString()) +
                       QStringLiteral("\n\nNothing was written to the device.");
            platform::userPrompt().ask(box);
            return false;
        }
        if (platform::askYesNo(verdict.text + QStringLiteral("\n\nUpload the older firmware anyway?"), caption))
            return overridden(QStringLiteral("answered Yes"));
        platform::DiagnosticLog::write("fit", QStringLiteral("downgrade declined"));
        return false;
    };
}
