#pragma once
// A small serial terminal on the programmer's port: what the target sends
// goes to standard output (and "ispterm.log" with "-logfile"), keys typed go
// to the target until Escape.

struct IspContext;

// 1 when `argument` was a terminal option (and applied), else 0.
int IspTerminalOption(IspContext& context, const char* argument);
void IspTerminal(IspContext& context);
