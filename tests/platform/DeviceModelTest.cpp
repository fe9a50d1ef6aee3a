/*
 * Checks the table of device models and the functions that search it. An identification text leads
 * to a model index, and the entry at that index in kDeviceModels decides which version queries are
 * sent and when a manual restart is forced. The same index links a model to its name.
 */
#include "platform/DeviceModel.h"

#include <gtest/gtest.h>

using platform::FirmwareVersion;
using platform::kDeviceModels;

TEST(DeviceModel, IdentificationSelectsAModelAndTheVersionQueries)
{
    struct Case {
        const char *answer;
        int model;        // selected, -1 none
        int queries;      // whose version queries the shown text gets, -1 none
    };
    // Selecting and asking are separate: LS 7999 selects no model but is still asked like model 1.
    // The space counts, as GS7320 matches nothing.
    const Case cases[] = {
        {"FSU 7100\r\n", 0, 0},
        {"LS 7330\r\n", 1, 1},
        {"ls 7130", 1, 1},
        {"LS 7320", 2, 1}, // both Lab Standards are asked alike
        {"LS 7120", 2, 1},
        {"LS 7999", -1, 1},
        {"DOX LR 7330", -1, -1}, // shown as "VOX LR 7330" it is asked like a Lab Standard
        {"VOX LR 7330", -1, 1},
        {"GS 7320", 3, 3},
        {"GS7320", -1, -1},
        {"Vorsil 5280", 4, 4},
        {"XYZ 1", -1, -1},
        {"", -1, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::modelForIdentification(c.answer), c.model) << c.answer;
        EXPECT_EQ(platform::versionQueryModel(c.answer), c.queries) << c.answer;
    }
}

TEST(DeviceModel, VersionQueriesByModelAndFirmware)
{
    struct Case {
        int model;
        FirmwareVersion digital;
        bool vfw2, vgui;
    };
    const Case cases[] = {
        {0, {0, 0}, true, true},   {0, {-1, 0}, true, true}, {1, {2, 59}, false, false},
        {1, {2, 60}, true, true},  {2, {3, 0}, true, true},  {3, {3, 60}, false, false},
        {4, {1, 45}, false, true}, {4, {0, 0}, false, true},
    };
    for (const Case &c : cases) {
        const platform::DeviceModel &m = kDeviceModels[c.model];
        // The firmware check applies to both queries and the model's own flags narrow it. Model 4
        // gets vgui but not vfw2 at 1.45, so there the flag makes the difference.
        const bool asks = m.asksVersionQueries(c.digital);
        EXPECT_EQ(m.asksVfw2 && asks, c.vfw2) << m.name << " " << c.digital.major << "." << c.digital.minor;
        EXPECT_EQ(m.asksVgui && asks, c.vgui) << m.name << " " << c.digital.major << "." << c.digital.minor;
    }
}

TEST(DeviceModel, DigitalFlowForcesAManualRestartBelowTheModelsVersion)
{
    struct Case {
        int model;
        FirmwareVersion device, package;
        bool forced;
    };
    // Either version below the model's limit is enough. For model 4 the limit is 1.41, so device
    // 2.0 with package 0.99 is forced: the major number decides before the minor. Models 0 and 1
    // are not forced even at 0.0.
    const Case cases[] = {
        {2, {3, 60}, {3, 60}, false}, {2, {3, 52}, {3, 60}, true}, {2, {3, 60}, {3, 52}, true},
        {2, {3, 53}, {6, 0}, false},  {3, {3, 52}, {6, 0}, true},  {3, {4, 0}, {3, 53}, false},
        {4, {1, 40}, {6, 0}, true},   {4, {1, 41}, {1, 41}, false}, {4, {2, 0}, {0, 99}, true},
        {1, {0, 0}, {0, 0}, false},   {0, {0, 0}, {0, 0}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kDeviceModels[c.model].forcesManualRestart(c.device, c.package), c.forced)
            << kDeviceModels[c.model].name << " " << c.device.major << "." << c.device.minor << " "
            << c.package.major << "." << c.package.minor;
}

TEST(DeviceModel, NamesAsTheModelBoxListsThem)
{
    // The position is the model index. The loop runs to kDeviceModelCount, so a new model needs
    // its name here or the loop reads past the array.
    const char *const names[] = {"Field Service Unit", "Lab Standard 2x30", "Lab Standard 2x20",
                                 "Gauge Standard 2x20", "Vorsil 5280"};
    for (int m = 0; m < platform::kDeviceModelCount; ++m) {
        EXPECT_EQ(platform::deviceModelName(m), QString::fromLatin1(names[m]));
        EXPECT_EQ(platform::deviceModelIndex(QString::fromLatin1(names[m])), m);
    }
    EXPECT_TRUE(platform::deviceModelName(5).isEmpty());
    // Names must match exactly, including case.
    EXPECT_EQ(platform::deviceModelIndex(QStringLiteral("vorsil 5280")), -1);
}
