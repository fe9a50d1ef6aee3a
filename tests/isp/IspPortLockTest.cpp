// The programmer's port and Qt's serial port (the window's) keep each other
// out of one device, also for root, whom the tty's exclusive flag lets in.

#include "isp/IspPort.h"
#include "isp/IspPortLock.h"

#include <QSerialPort>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Pty {
    Pty()
    {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    int master = -1, slave = -1;
    std::string path;
};

bool QtOpens(const std::string& path)
{
    QSerialPort port;
    port.setPortName(QString::fromStdString(path));
    const bool ok = port.open(QIODevice::ReadWrite);
    port.close();
    return ok;
}

TEST(IspPortLock, QtSerialPortIsKeptOutWhileTheProgrammerHoldsThePort)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    std::string error;
    auto port = IspOpenSystemPort(pty.path, error);
    ASSERT_TRUE(port) << error;
    const std::string lockFile = IspPortLock::LockFilePath(pty.path);
    ASSERT_FALSE(lockFile.empty());
    EXPECT_TRUE(std::filesystem::exists(lockFile));
    EXPECT_FALSE(QtOpens(pty.path));
    port.reset();
    EXPECT_FALSE(std::filesystem::exists(lockFile));
    EXPECT_TRUE(QtOpens(pty.path));
}

TEST(IspPortLock, TheProgrammerIsKeptOutWhileQtHoldsThePort)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    QSerialPort qt;
    qt.setPortName(QString::fromStdString(pty.path));
    ASSERT_TRUE(qt.open(QIODevice::ReadWrite)) << qt.errorString().toStdString();
    std::string error;
    EXPECT_FALSE(IspOpenSystemPort(pty.path, error));
    EXPECT_EQ(error.rfind(pty.path + " is in use by another program (lock file " +
                              IspPortLock::LockFilePath(pty.path), 0),
              0u)
        << error;
    qt.close();
    auto port = IspOpenSystemPort(pty.path, error);
    EXPECT_TRUE(port) << error;
}

// The window opens a port through its ports/COMn link, the programmer may
// be given the tty itself (and the other way round): both names are locked.
TEST(IspPortLock, ALinkAndItsDeviceAreOnePort)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    char folder[] = "/tmp/qorbin-lock-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string link = std::string(folder) + "/COM7";
    ASSERT_EQ(::symlink(pty.path.c_str(), link.c_str()), 0);
    {
        std::string error;
        auto port = IspOpenSystemPort(link, error);
        ASSERT_TRUE(port) << error;
        EXPECT_FALSE(QtOpens(link));
        EXPECT_FALSE(QtOpens(pty.path));
    }
    {
        QSerialPort qt;
        qt.setPortName(QString::fromStdString(pty.path));
        ASSERT_TRUE(qt.open(QIODevice::ReadWrite));
        std::string error;
        EXPECT_FALSE(IspOpenSystemPort(link, error));
    }
    std::filesystem::remove_all(folder);
}

TEST(IspPortLock, TwoProgrammerRunsCannotShareAPort)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    std::string error;
    auto first = IspOpenSystemPort(pty.path, error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(IspOpenSystemPort(pty.path, error));
    EXPECT_NE(error.find("is in use by another program"), std::string::npos) << error;
}

// A lock left behind by a program that has ended does not block the port.
TEST(IspPortLock, StaleLockIsTakenOver)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    const std::string lockFile = IspPortLock::LockFilePath(pty.path);
    ASSERT_FALSE(lockFile.empty());
    pid_t child = ::fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0); // a process id that no longer runs
    std::ofstream(lockFile) << child << "\nqorbin-usb\nhost\n";
    std::string error;
    auto port = IspOpenSystemPort(pty.path, error);
    EXPECT_TRUE(port) << error;
    port.reset();
    std::filesystem::remove(lockFile);
}

} // namespace
