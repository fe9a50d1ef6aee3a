#pragma once
// The station's exit status, named once for the program, its usage text's
// readers and the tests.
namespace station {

// A record lost (4) outweighs the runs' results, as the ledger then cannot
// tell them.
enum Status : int { AllOk = 0, SomeFailed = 1, Unusable = 2, NoDevice = 3, RecordLost = 4 };

} // namespace station
