#pragma once
#include <QString>

namespace upload {

// How the Start handler sends an item, by its file name in lower case.
enum class StartRoute {
    ArchiveMember,   // "ls_fwx", "gs_fwx": the archive's files one by one
    UnzipMember,     // user interface archives that the device unpacks
    SingleFile,      // any other file that is not a ".hex" image
    BoardFlow,       // extension exactly ".hex": through a boot loader
};
StartRoute RouteForStart(const QString &fileName);

// The flow RunBoardFlow chooses, by the item's kind as its description
// reads it (case-blind).
enum class BoardFlowKind { Format, Analog, Digital };
BoardFlowKind FlowForName(const QString &fileName);

// The transfer chain's test for the next item: does the device unpack it?
// This list lacks the "gs_" names that the Start handler knows.
bool ChainItemIsUnpacked(const QString &fileName);

// Underscores in a member name; three or more skip the language command.
int UnderscoreCount(const QString &fileName);

} // namespace upload
