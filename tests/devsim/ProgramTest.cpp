// The qorbin-devsim program: its start line, the ports/ link in the program
// folder, identification over the link, control lines, clean exit.
#include "TestPaths.h"
#include "PtyClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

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
