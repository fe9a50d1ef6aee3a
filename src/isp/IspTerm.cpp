/*
 * Applies the terminal switches to the run's context and, once asked for, passes text between the
 * target and the user. IspTerminalOption must have set termAfter or termOnly before IspTerminal
 * runs, or that returns at once. A single loop does both directions: one short read from the
 * target, then one key poll, until Escape is pressed or the port is gone.
 */
#include "isp/IspTerm.h"

#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspPort.h"
#include "isp/IspSerial.h"

#include <cstdio>
#include <strings.h>
#include <unistd.h>

int IspTerminalOption(IspContext& context, const char* argument)
{
    if (strcasecmp(argument, "-localecho") == 0) {
        IspReport(context, 3, "Local echo in terminal mode.\n");
        context.localEcho = 1;
        return 1;
    }
    if (strcasecmp(argument, "-term") == 0) {
        IspReport(context, 3, "Invoke terminal after upload.\n");
        context.termAfter = 1;
        return 1;
    }
    if (strcasecmp(argument, "-termonly") == 0) {
        IspReport(context, 3, "Only provide terminal.\n");
        context.termOnly = 1;
        context.program = 0;
        return 1;
    }
    return 0;
}

namespace {
void WriteOut(const void* bytes, size_t count)
{
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        // A pipe or terminal may take only part of the bytes, so the rest is offered again; an
        // error drops it.
        ssize_t n = ::write(STDOUT_FILENO, p, count);
        if (n <= 0)
            return;
        p += n;
        count -= static_cast<size_t>(n);
    }
}
} // namespace

void IspTerminal(IspContext& context)
{
    if (!context.termAfter && !context.termOnly)
        return;
    std::FILE* log = context.logFile ? std::fopen("ispterm.log", "wb") : nullptr;
    IspReport(context, 1, "Terminal started (press Escape to abort)\n\n");
    std::fflush(stdout);
    const auto& host = context.host;
    for (;;) {
        char buffer[128];
        size_t count = 0;
        // Asking for zero line feeds ends the read after one pass, at most about 50 ms, so keys
        // are polled long before the 200 ms time-out.
        IspReadAnswer(context, buffer, sizeof buffer - 1, count, 0, 200);
        if (count > 0) {
            WriteOut(buffer, count);
            if (log) {
                std::fwrite(buffer, 1, count, log);
                std::fflush(log);
            }
        }
        int key = host.pollKey ? host.pollKey() : IspConsolePollKey();
        if (key == 27)
            break;
        if (key >= 0) {
            char text[2] = {static_cast<char>(key), 0};
            if (context.localEcho)
                WriteOut(text, 1);
            IspWriteBytes(context, text, 1);
        }
        // The port was closed under us (an aborted download): nothing to show.
        if (!context.port)
            break;
    }
    IspReport(context, 1, "\n\nTerminal stopped\n\n");
    std::fflush(stdout);
    if (log)
        std::fclose(log);
}
