// The launcher progress on a private session bus: the Unity launcher
// signal as docks receive it, and silence without a bus.
#include "upload/TaskbarProgress.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QProcess>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace {

// Plays the part of a dock: the slot takes the whole QDBusMessage, so the arguments are kept as
// received and decoded by the test afterwards.
class Observer : public QObject {
    Q_OBJECT
public slots:
    void Update(const QDBusMessage &message) { received.append(message); }

public:
    QList<QDBusMessage> received;
};

// Runs the event loop until cond holds or 5 seconds are over. The signals reach the observer
// through this loop, so a plain sleep would collect nothing. cond is asked once more at the end,
// so the result tells whether it holds, not whether time ran out.
bool waitFor(const std::function<bool()> &cond)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return cond();
}

} // namespace

TEST(TaskbarProgress, SendsTheLauncherSignalOnTheSessionBus)
{
    QProcess bus;
    // With --nofork the daemon stays the QProcess's own child, so kill() at the end reaches it;
    // --print-address=1 writes the address to standard output, where readLine() finds it.
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForReadyRead(5000)) << "no dbus-daemon";
    const QByteArray address = bus.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    int argc = 1;
    char name[] = "test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QDBusConnection observerBus = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("observer"));
    ASSERT_TRUE(observerBus.isConnected());
    Observer observer;
    ASSERT_TRUE(observerBus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                    QStringLiteral("Update"), &observer, SLOT(Update(QDBusMessage))));

    upload::TaskbarProgress progress;
    ASSERT_TRUE(progress.supported());
    progress.SetValue(45);
    progress.SetValue(45); // the same value again sends nothing
    progress.Reset();
    ASSERT_TRUE(waitFor([&] { return observer.received.size() >= 2; }));
    // One more pass over the pending events lets a third signal show up, so the count of exactly 2
    // also checks that the repeated 45 was dropped.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    ASSERT_EQ(observer.received.size(), 2);

    const QList<QVariant> first = observer.received[0].arguments();
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].toString(), QStringLiteral("application://qorbin-usb.desktop"));
    // The dictionary arrives still marshalled inside the variant; qdbus_cast turns it into a map.
    // 45 percent travels as the fraction 0.45.
    const QVariantMap shown = qdbus_cast<QVariantMap>(first[1]);
    EXPECT_DOUBLE_EQ(shown.value(QStringLiteral("progress")).toDouble(), 0.45);
    EXPECT_TRUE(shown.value(QStringLiteral("progress-visible")).toBool());
    const QVariantMap hidden = qdbus_cast<QVariantMap>(observer.received[1].arguments()[1]);
    EXPECT_FALSE(hidden.value(QStringLiteral("progress-visible")).toBool());
    bus.kill();
    bus.waitForFinished();
}

TEST(TaskbarProgress, WithoutASessionBusDoesNothing)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qorbin-no-bus");
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    upload::TaskbarProgress progress;
    EXPECT_FALSE(progress.supported());
    // These two calls have no expectation of their own: the test asks that they return without a
    // bus.
    progress.SetValue(10);
    progress.Reset();
}

#include "TaskbarProgressTest.moc"
