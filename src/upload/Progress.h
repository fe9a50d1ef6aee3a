#pragma once
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

namespace upload {

// The overall percent of a job: items before the current one count in full,
// the current one by its percent (negative counts as 0), later ones not at
// all; only selected entries (the trailing entry is the date and time step)
// weigh. A total weight of 0 reads 0 percent: there is nothing to measure,
// and the job's end clears the caption anyway.
int OverallPercent(const QList<int32_t> &sizes, const QList<bool> &selected, int currentItemIndex,
                   double percent);

// "QRB COM9-45%".
QString ProgressCaption(int comPort, int overall);

// Waits ms milliseconds in 50 ms steps while window events run; each step
// calls tick (the row's elapsed time) when given. A rest below 50 ms is a
// plain sleep.
void WaitWithMessages(int ms, const std::function<void()> &tick = {});

// The sleeps WaitWithMessages makes for ms, in order (50, 50, 20 for 120).
QList<int> WaitSteps(int ms);

} // namespace upload
