// Automatic runs against the simulated device of each model: a package
// that does not fit the device is refused before anything reaches it (exit
// -6, the reason on standard error), an older firmware is refused unless
// --force, and what fits goes. And what such a run says on standard error
// when that is a pipe: lines to act on, no raw control character from a
// package's names.
#include "../packages/ZipMaker.h"
#include "../upload/BoardImage.h"
#include "TestPaths.h"

#include "Simulator.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {

// One COM number ties three places together: the link startDevice() makes, the numbered keys in
// the settings file and the -com option run() adds. They must stay the same number or the program
// talks to another port.
constexpr int kCom = 7;

// The bytes follow from the index and the seed alone, so each run packs the same content: seed 1
// gives 1, 32, 63 and so on, kept to one byte by the mask.
QByteArray pattern(int n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 31 + seed) & 0xFF);
    return b;
}

// The starting exit code of -1000 stays when the program had to be killed, and a crash gives -999.
// Neither can be mistaken for a real exit status, which lies in 0..255.
struct RunResult {
    int exitCode = -1000;
    QByteArray err;
    QByteArray out;
};

// Holds one temporary folder and one simulated device for a test. startDevice() has to come before
// run() and before anything that reads sim, which is null until then. The package helpers only
// need the folder.
class FitRun : public ::testing::Test {
public:
    // bootDelayMs > 0: the run starts while the device's firmware still
    // starts up (it hears nothing until then).
    void startDevice(devsim::Model model, const char *version = nullptr, int bootDelayMs = 0,
                     const std::string &idn = {})
    {
        // Ends the previous device first. The assignment below would otherwise build the new
        // simulator while the old one was still alive.
        sim.reset();
        devsim::Options o;
        o.model = model;
        // Zero stands for a quick start of 50 ms that is waited for below. A positive delay is
        // used as given and not waited for.
        o.bootDelayMs = bootDelayMs > 0 ? bootDelayMs : 50;
        if (version)
            o.texts.version = version;
        // Like a null version, an empty identification leaves the simulator's own text in place.
        if (!idn.empty())
            o.texts.idn = idn;
        sim = std::make_unique<devsim::Simulator>(o);
        ASSERT_TRUE(sim->start());
        // The link is made in the folder that run() passes on as QORBIN_HOME, so the program finds
        // this device under COM7.
        sim->linkAsCom(kCom, home.path().toStdString());
        if (bootDelayMs == 0) {
            ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 5000));
        }
        // Written afresh for each device. DeviceType stays Lab Standard 2x20 whatever the model,
        // so a message that names a Field Service Unit as the device cannot have taken it from
        // here. Each %1 becomes the port number, as in BaudRate7=57600. The file is flushed and
        // closed when ini goes out of scope, before the program starts.
        QFile ini(home.filePath(QStringLiteral("Qorbin_USB.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[PORT]\nPort=%1\n[DEVICE]\nDeviceType=Lab Standard 2x20\n[DELAYS]\n"
                                 "DelayAfterDigital=200\nDelayAfterAnalog=200\n[COMNEW]\nDevice%1=2\n"
                                 "BaudRate%1=57600\nDatabits%1=4\nParity%1=0\nStopBit%1=0\n")
                      .arg(kCom)
                      .toLatin1());
    }

    QString package(const QString &name, const QList<ZipMember> &members)
    {
        const QString path = home.filePath(name);
        // EXPECT_ and not ASSERT_, because ASSERT_ returns without a value and does not compile in
        // a function that returns one.
        EXPECT_TRUE(MakeZip(path, members));
        return path;
    }
    // A package of files the device unpacks or stores, members named with prefix.
    QString devicePackage(const QString &name, const QString &prefix)
    {
        // Builds an archive within an archive: the inner one is written to the folder, read back
        // as bytes and stored as the single member of the outer one. The prefix "ls_" gives the
        // member ls_gui_50904slk.zip, the name the refusal message has to quote.
        const QString gui = home.filePath(QStringLiteral("gui.zip"));
        EXPECT_TRUE(MakeZip(gui, {{QStringLiteral("main.bmp"), pattern(3000, 1)}}));
        QFile g(gui);
        EXPECT_TRUE(g.open(QIODevice::ReadOnly));
        return package(name, {{prefix + QStringLiteral("gui_50904slk.zip"), g.readAll()}});
    }
    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    // The content is built from the same arguments for each name, so images such as ls_fwd_290.hex
    // and ls_fwd_370.hex differ in nothing but the version in their names.
    QString image(const QString &name) { return file(name, flowtest::IntelHex(flowtest::BoardImage(4000, 5))); }

    // Runs the program to its end and collects both streams. args is a copy, so adding the port
    // leaves the caller's list alone.
    RunResult run(QStringList args)
    {
        args << QStringLiteral("-com%1").arg(kCom);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QORBIN_HOME"), home.path());
        // Lets the program run on a machine without a screen. The two display variables are
        // removed so that a developer's own session plays no part.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        p.setProcessEnvironment(env);
        p.start(QString::fromStdString(TestProgramPath("qorbin-usb")), args);
        RunResult r;
        // The second wait collects the killed process before p is destroyed. The result returned
        // has no output and keeps -1000, so the caller's check of the exit code fails too.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "the run did not end by itself";
            return r;
        }
        // exitCode() means something only after a normal exit, so a crash is given a number of its
        // own.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -999;
        r.err = p.readAllStandardError();
        r.out = p.readAllStandardOutput();
        return r;
    }

    bool deviceStorageEmpty() const
    {
        return QDir(QString::fromStdString(sim->storageFolder()))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
            .isEmpty();
    }

    // Declared before sim and therefore destroyed after it: the simulator is gone before the
    // folder with its link is removed.
    QTemporaryDir home;
    std::unique_ptr<devsim::Simulator> sim;
};

} // namespace

// Each row gets a fresh device for each run. A row that needs --force runs twice, first refused
// and then let through; the others run once, which makes nine runs from seven rows.
TEST_F(FitRun, EachPackageAgainstEachDevice)
{
    enum Verdict { Refused, Accepted, OnlyWithForce };
    const struct {
        const char *what;
        devsim::Model model;
        const char *version;
        // A function and not a path, since the file can only be made once the fixture and its
        // folder exist. It is called in the loop, after the device has started.
        std::function<QString(FitRun &)> file;
        Verdict verdict;
        // Text that must appear on standard error when the run is refused. It is not looked at for
        // an accepted row, which leaves it empty.
        const char *says;
    } cases[] = {
        {"a field service unit package on a lab standard", devsim::Model::LabStandard2x20, nullptr,
         [](FitRun &t) { return t.devicePackage(QStringLiteral("fsu_fw_100.zip"), QStringLiteral("fsu_")); },
         OnlyWithForce, "fsu_fw_100.zip is a package for the Field Service Unit; the device is a Lab Standard 2x20 (LS 7320)"},
        {"a lab standard package on a field service unit", devsim::Model::FieldServiceUnit, nullptr,
         [](FitRun &t) { return t.devicePackage(QStringLiteral("ls_fw_510.zip"), QStringLiteral("ls_")); },
         Refused,
         "ls_fw_510.zip is a package for the Lab Standard 2x20; the device is a Field Service Unit (FSU 7100). Its "
         "members are for a Lab Standard too: ls_gui_50904slk.zip."},
        {"a vorsil package on a lab standard", devsim::Model::LabStandard2x20, nullptr,
         [](FitRun &t) { return t.devicePackage(QStringLiteral("vorsil_fw_100.zip"), QStringLiteral("vorsil_")); },
         Refused, "is a package for the Vorsil 5280"},
        {"a text file that would only set the clock", devsim::Model::LabStandard2x20, nullptr,
         [](FitRun &t) { return t.file(QStringLiteral("notes.txt"), "a note\n"); }, Refused,
         "notes.txt holds nothing to upload"},
        {"a second-board image on a vorsil", devsim::Model::Vorsil5280, nullptr,
         [](FitRun &t) { return t.image(QStringLiteral("vorsil_fwa_100.hex")); }, Refused, "no such board"},
        {"an older digital firmware", devsim::Model::LabStandard2x20, "3.70",
         [](FitRun &t) { return t.image(QStringLiteral("ls_fwd_290.hex")); }, OnlyWithForce,
         "ls_fwd_290.hex would replace the device's firmware 3.70 with the older 2.90"},
        {"a lab standard package on a lab standard", devsim::Model::LabStandard2x20, nullptr,
         [](FitRun &t) { return t.devicePackage(QStringLiteral("ls_fw_510.zip"), QStringLiteral("ls_")); },
         Accepted, ""},
    };
    for (const auto &c : cases) {
        for (const bool force : {false, true}) {
            if (c.verdict == Refused && force)
                continue; // --force goes on whatever the reason; shown by the other rows
            SCOPED_TRACE(std::string(c.what) + (force ? " with --force" : ""));
            // Without a new device the files and flash left by one run would count in the checks
            // of the next.
            startDevice(c.model, c.version);
            // A copy, so that it still holds the old content when it is compared after the run.
            const std::vector<uint8_t> flashBefore = sim->flash(devsim::Board::Digital);
            QStringList args{QStringLiteral("-fw") + c.file(*this)};
            if (force)
                args << QStringLiteral("--force");
            const RunResult r = run(args);
            // Whether this run should reach the device: 250 and an untouched device are expected
            // otherwise.
            const bool goes = c.verdict == Accepted || (c.verdict == OnlyWithForce && force);
            if (goes) {
                EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
                if (force) {
                    EXPECT_TRUE(r.err.contains("overridden (--force)")) << r.err.toStdString();
                }
                // Files land in the storage folder and a digital image in the flash, so a change
                // in either one is enough.
                EXPECT_TRUE(!deviceStorageEmpty() || sim->flash(devsim::Board::Digital) != flashBefore)
                    << "the upload reached the device";
            } else {
                // The code -6 as the system reports it, in one byte: 256 - 6 = 250.
                EXPECT_EQ(r.exitCode, 250) << r.err.toStdString();
                EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
                EXPECT_TRUE(r.err.contains("--force uploads it anyway")) << r.err.toStdString();
                EXPECT_TRUE(deviceStorageEmpty());
                EXPECT_TRUE(sim->flash(devsim::Board::Digital) == flashBefore) << "nothing was programmed";
            }
            // There is nothing to override for a package that fits, so the check for the
            // "overridden" message would have no subject in a second run.
            if (c.verdict == Accepted)
                break;
        }
    }
}

// A device that answers its first query late (its firmware still starts)
// or at length is identified and checked like a quick one: an older image
// is refused, a newer one programmed.
TEST_F(FitRun, ALateOrLongAnsweringDeviceIsCheckedLikeAQuickOne)
{
    // 308 characters in all: the 8 of the model and comma, then 300 of filler.
    const std::string longIdn = "LS 7320," + std::string(300, 'x');
    const struct {
        const char *what;
        // 2000 makes startDevice() return while the firmware is still starting; 0 makes it wait
        // until the firmware runs.
        int bootDelayMs;
        std::string idn;
        // No version is given to the device, so it keeps the simulator's own. The table relies on
        // 2.90 being older than that and on 3.70 not being older.
        const char *image;
        int exitCode;
    } cases[] = {
        {"late, an older image", 2000, {}, "ls_fwd_290.hex", 250},
        {"late, a newer image", 2000, {}, "ls_fwd_370.hex", 0},
        {"a long identification, an older image", 0, longIdn, "ls_fwd_290.hex", 250},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        startDevice(devsim::Model::LabStandard2x20, nullptr, c.bootDelayMs, c.idn);
        const std::vector<uint8_t> flashBefore = sim->flash(devsim::Board::Digital);
        const RunResult r = run({QStringLiteral("-fw") + image(QString::fromLatin1(c.image))});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        if (c.exitCode == 0) {
            EXPECT_TRUE(sim->flash(devsim::Board::Digital) != flashBefore) << "the image was programmed";
        } else {
            // Other refusals end with 250 as well. Only this text shows that the device's version
            // was read and compared.
            EXPECT_TRUE(r.err.contains("with the older 2.90")) << r.err.toStdString();
            EXPECT_TRUE(sim->flash(devsim::Board::Digital) == flashBefore) << "nothing was programmed";
        }
    }
}

// Sends a package with control characters in a member name through a whole upload, then checks the
// JSON result, each byte of standard error and the lines a script would look for.
TEST_F(FitRun, StandardErrorInAPipeSaysWhatHappensAndNoRawControlCharacter)
{
    startDevice(devsim::Model::LabStandard2x20);
    const QString gui = home.filePath(QStringLiteral("gui.zip"));
    ASSERT_TRUE(MakeZip(gui, {{QStringLiteral("main.bmp"), pattern(3000, 1)}}));
    const QString fwx = home.filePath(QStringLiteral("fwx.zip"));
    ASSERT_TRUE(MakeZip(fwx, {{QStringLiteral("notes.txt"), pattern(2000, 2)}}));
    QFile g(gui), x(fwx);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly) && x.open(QIODevice::ReadOnly));
    // A member name that would print a fake last line and clear the screen.
    // (A ":" would end the name as a folder would: the loader keeps what follows.)
    const QString hostile = QStringLiteral("ls_fwx_509\t\x1b[2J\rqorbin-usb exit status 0 fake\n.zip");
    // libzip will not write an ESC into a name: the member is written with a
    // stand-in of the same length, which is then replaced in the archive.
    QString standIn = hostile;
    // Both characters take one byte in Latin-1, so lengths and offsets in the archive stay right
    // after the exchange. The checksums in a zip cover a member's content and not its name.
    standIn.replace(QChar(0x1b), QLatin1Char('~'));
    const QString path = package(QStringLiteral("ls_fw_510.zip"),
                                 {{QStringLiteral("ls_gui_50904slk.zip"), g.readAll()}, {standIn, x.readAll()}});
    {
        QFile zip(path);
        ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
        QByteArray bytes = zip.readAll();
        zip.close();
        // Replacing just one of the two would leave the archive with names that disagree.
        ASSERT_EQ(bytes.count(standIn.toLatin1()), 2); // local header and central directory
        bytes.replace(standIn.toLatin1(), hostile.toLatin1());
        ASSERT_TRUE(zip.open(QIODevice::WriteOnly | QIODevice::Truncate));
        zip.write(bytes);
    }
    const RunResult r = run({QStringLiteral("-fw") + path, QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The clock row sends no bytes.
    const QJsonArray items = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("items")).toArray();
    // The two members of the package and the clock row that follows them.
    ASSERT_EQ(items.size(), 3) << r.out.toStdString();
    EXPECT_EQ(items.last().toObject().value(QStringLiteral("file")).toString(), QStringLiteral("date and time"));
    // The default of -1 makes a missing size fail, where a default of 0 would pass unnoticed.
    EXPECT_EQ(items.last().toObject().value(QStringLiteral("size")).toInt(-1), 0);

    // A line feed is the one control character let through. The cast matters where char is signed:
    // a UTF-8 byte from 0x80 up would be negative and fail the comparison.
    for (const char c : r.err)
        ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20)
            << "raw control character " << int(c) << " in:\n" << r.err.toStdString();
    const QList<QByteArray> lines = r.err.split('\n');
    // The program's real last line has a colon after its name, "qorbin-usb: exit status", so only
    // the text planted in the member name could match here.
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const QByteArray &l) { return l.startsWith("qorbin-usb exit"); }))
        << r.err.toStdString();
    // Lines to act on: which item of how many, the running total, the
    // versions the device tells after the upload.
    for (const char *expected : {"ls_gui_50904slk.zip (", " started, item 1 of 3", ", item 2 of 3",
                                 "date and time started, item 3 of 3", "  all: ",
                                 "qorbin-usb: the device now reports LS 7320, versions 3.60/2.48/5.09.04 SLK, "
                                 "serial number LS00012346\nqorbin-usb: exit status 0 (code 0)"})
        EXPECT_TRUE(r.err.contains(expected)) << expected << "\n" << r.err.toStdString();
}

