// The qorbin-devsim program: its start line, the ports/ link in the program
// folder, identification over the link, control lines, clean exit.
#include "TestPaths.h"
#include "PtyClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace devsim_test;
namespace fs = std::filesystem;

TEST(Program, LinksPortAnswersAndObeysControlLines)
{
    const std::string program = TestProgramPath("qorbin-devsim");
    ASSERT_TRUE(fs::exists(program)) << program;
    const fs::path home = fs::temp_directory_path() / ("devsim-prog-" + std::to_string(getpid()));
    fs::create_directories(home);
    const std::string script = home.string() + "/control";
    // Control lines arrive through a FIFO so that the test decides when.
    ASSERT_EQ(mkfifo(script.c_str(), 0600), 0);
    const std::string cmd = program + " --model 3 --com 12 --boot-delay 50 --home " +
                            home.string() + " < " + script;
    FILE *out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    FILE *ctl = std::fopen(script.c_str(), "w");
    ASSERT_NE(ctl, nullptr);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    const std::string first = line;
    EXPECT_NE(first.find(" port=COM12 "), std::string::npos) << first;
    const fs::path link = home / "ports" / "COM12";
    EXPECT_NE(first.find("link=" + link.string()), std::string::npos) << first;
    ASSERT_TRUE(fs::is_symlink(link));
    {
        PtyClient c(link.string());
        ASSERT_TRUE(c.ok());
        std::string idn;
        for (int i = 0; i < 50 && idn.empty(); ++i) // the firmware starts first
            idn = c.ask("*IDN?\r\n", 1, 100);
        EXPECT_EQ(idn, "GS 7320\r\n");
        std::fputs("power off\nstatus\n", ctl);
        std::fflush(ctl);
        ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
        EXPECT_STREQ(line, "ok\n");
        ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
        EXPECT_EQ(std::string(line).rfind("mode=off ", 0), 0u) << line;
        EXPECT_EQ(c.ask("*IDN?\r\n", 1, 300), "");
    }
    std::fputs("quit\n", ctl);
    std::fclose(ctl);
    while (std::fgets(line, sizeof line, out)) {
    }
    EXPECT_EQ(pclose(out), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    fs::remove_all(home);
}

namespace {
// Waits up to ms for a line on fd; what came so far when none completed.
std::string readLine(int fd, int ms)
{
    std::string line;
    for (int waited = 0; waited < ms;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            waited += 50;
            continue;
        }
        char c;
        if (::read(fd, &c, 1) != 1)
            break;
        line += c;
        if (c == '\n')
            return line;
    }
    return line;
}

// The simulator as a child with stdin from inFd and stdout into a pipe;
// in its own process group when ownGroup.
struct Child {
    pid_t pid = -1;
    int out = -1;
};
Child spawn(const std::vector<std::string> &args, int inFd, bool ownGroup)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ownGroup)
            ::setpgid(0, 0);
        ::dup2(inFd, 0);
        ::dup2(pipeFds[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (ownGroup)
        ::setpgid(pid, pid);
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// Ends the child with SIGTERM; its exit status, -1 when it did not end.
int terminate(Child &c)
{
    ::kill(c.pid, SIGTERM);
    ::kill(c.pid, SIGCONT);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
            ::close(c.out);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        ::usleep(50 * 1000);
    }
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, &status, 0);
    ::close(c.out);
    return -1;
}
} // namespace

TEST(Program, KeepsServingAfterTheEndOfItsInput)
{
    const std::string program = TestProgramPath("qorbin-devsim");
    const fs::path home = fs::temp_directory_path() / ("devsim-eof-" + std::to_string(getpid()));
    fs::create_directories(home);
    const int devNull = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);
    // --vers is the firmware version answer's name; --version still works.
    for (const char *versionOption : {"--vers", "--version"}) {
        SCOPED_TRACE(versionOption);
        Child sim = spawn({program, "--model", "2", "--com", "4", "--boot-delay", "50", versionOption, "9.99",
                           "--home", home.string()},
                          devNull, false);
        ASSERT_GT(sim.pid, 0);
        EXPECT_EQ(readLine(sim.out, 5000).rfind("pty=", 0), 0u);
        ::usleep(300 * 1000); // its input ended long ago
        {
            PtyClient c((home / "ports" / "COM4").string());
            ASSERT_TRUE(c.ok());
            std::string idn;
            for (int i = 0; i < 50 && idn.empty(); ++i)
                idn = c.ask("*IDN?\r\n", 1, 100);
            EXPECT_EQ(idn, "LS 7320\r\n");
            EXPECT_EQ(c.ask("SYST:VERS?\r\n", 1, 500), "9.99\r\n");
        }
        EXPECT_EQ(terminate(sim), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(home / "ports" / "COM4")));
    }
    ::close(devNull);
    fs::remove_all(home);
}

TEST(Program, InTheBackgroundOfATerminalItReadsNoControlLines)
{
    // A terminal of our own: a new session in a child makes it that
    // session's controlling terminal, the simulator runs in a process group
    // of its own (a background job) and is moved to the foreground later.
    const std::string program = TestProgramPath("qorbin-devsim");
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const fs::path home = fs::temp_directory_path() / ("devsim-bg-" + std::to_string(getpid()));
    fs::create_directories(home);

    // The session leader plays the shell; its exit status tells what it saw.
    enum { Fine = 0, NoStart = 10, Stopped = 11, ReadInBackground = 12, NoAnswerInForeground = 13, BadEnd = 14 };
    const pid_t shell = ::fork();
    if (shell == 0) {
        ::setsid();
        const int tty = ::open(slave.c_str(), O_RDWR); // becomes the controlling terminal
        if (tty < 0 || ::tcgetpgrp(tty) != ::getpgrp())
            ::_exit(NoStart);
        ::signal(SIGTTOU, SIG_IGN);
        Child sim = spawn({program, "--model", "2", "--no-link", "--boot-delay", "50"}, tty, true);
        if (readLine(sim.out, 5000).rfind("pty=", 0) != 0)
            ::_exit(NoStart);
        // A control line waits on the terminal while the job is in the background.
        (void)!::write(master, "status\n", 7);
        int status = 0;
        for (int i = 0; i < 20; ++i) {
            if (::waitpid(sim.pid, &status, WNOHANG | WUNTRACED) == sim.pid && WIFSTOPPED(status)) {
                terminate(sim);
                ::_exit(Stopped);
            }
            ::usleep(50 * 1000);
        }
        if (!readLine(sim.out, 300).empty()) {
            terminate(sim);
            ::_exit(ReadInBackground);
        }
        // "fg": now it reads the line.
        ::tcsetpgrp(tty, sim.pid);
        const std::string answer = readLine(sim.out, 3000);
        if (answer.rfind("mode=", 0) != 0) {
            terminate(sim);
            ::_exit(NoAnswerInForeground);
        }
        ::_exit(terminate(sim) == 0 ? Fine : BadEnd);
    }
    ASSERT_GT(shell, 0);
    int status = 0;
    for (int i = 0; i < 400 && ::waitpid(shell, &status, WNOHANG) != shell; ++i)
        ::usleep(50 * 1000);
    if (!WIFEXITED(status)) {
        ::kill(shell, SIGKILL);
        ::waitpid(shell, &status, 0);
    }
    ::close(master);
    fs::remove_all(home);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), Fine);
}
