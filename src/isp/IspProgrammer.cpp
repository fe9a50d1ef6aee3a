#include "isp/IspProgrammer.h"

#include "isp/AducDownload.h"
#include "isp/IspImage.h"
#include "isp/IspPort.h"
#include "isp/IspSerial.h"
#include "isp/IspTerm.h"
#include "isp/NxpDownload.h"

#include <cctype>
#include <strings.h>

std::atomic<int> IspAbortRequest {0};

IspContext::IspContext() = default;
IspContext::~IspContext() = default;

void IspParseOptions(IspContext& c, int argc, const char* const argv[])
{
    if (argc < 5) {
        if (c.IspDebugLevel < 2)
            c.IspDebugLevel = 2;
        IspFatal(1, "too few arguments: options, then image, port, baud rate and crystal kHz");
    }
    for (int i = 1; i <= argc - 5; ++i) {
        const char* a = argv[i];
        auto is = [a](const char* option) { return strcasecmp(a, option) == 0; };
        if (is("-wipe"))
            c.wipe = 1;
        else if (is("-bin"))
            c.fileFormat = 0;
        else if (is("-hex"))
            c.fileFormat = 1;
        else if (is("-logfile"))
            c.logFile = 1;
        else if (is("-detectonly")) {
            c.detectOnly = 1;
            c.program = 0;
        } else if (is("-debug"))
            c.IspDebugLevel = 4;
        else if (is("-control"))
            c.controlLines = 1;
        else if (is("-controlswap"))
            c.linesSwapped = 1;
        else if (is("-controlinv"))
            c.linesInverted = 1;
        else if (is("-halfduplex"))
            c.halfDuplex = 1;
        else if (is("-ADARM"))
            c.targetKind = 1;
        else if (is("-PHILIPSARM"))
            c.targetKind = 0;
        else if (is("-Verify"))
            c.verify = 1;
        else if (is("-nosync"))
            c.noSync = 1;
        else if (is("-pipeline"))
            c.pipeline = 1;
        else
            IspTerminalOption(c, a);
    }
    c.inputFile = argv[argc - 4];
    c.portName = argv[argc - 3];
    c.baudRate = argv[argc - 2];
    c.crystal.clear();
    for (const char* p = argv[argc - 1]; *p && std::isdigit(static_cast<unsigned char>(*p)) && c.crystal.size() < 5; ++p)
        c.crystal += *p;
}

int IspPerform(IspContext& c)
{
    try {
        IspReport(c, 2, "%s", IspVersionText);
        if (c.program)
            IspLoadImage(c);
        IspOpenPort(c);
        IspLineSequence(c, 0);
        IspPurgePort(c);
        if (c.program || c.detectOnly) {
            int result = -1;
            if (c.targetKind == 0)
                result = NxpProgram(c);
            else if (c.targetKind == 1)
                result = AducProgram(c);
            if (result != 0) {
                IspClosePort(c);
                return result;
            }
        }
        if (c.startAddress == 0 || c.termOnly)
            IspLineSequence(c, 1);
        IspTerminal(c);
        IspClosePort(c);
        return 0;
    } catch (...) {
        IspClosePort(c);
        throw;
    }
}

int IspMain(int argc, const char* const argv[], const IspHost& host, int expectedPart,
            std::atomic<int>& abortRequest)
{
    IspContext context;
    context.host = host;
    context.IspExpectedPart = expectedPart;
    context.abortRequest = &abortRequest;
    context.IspDebugLevel = 2;
    context.targetKind = 0;
    context.fileFormat = 1;
    context.program = 1;
    IspParseOptions(context, argc, argv);
    return IspPerform(context);
}
