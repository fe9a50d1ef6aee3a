/*
 * Turns item sizes and the current item's percent into one overall number for the caption, and
 * provides the wait that keeps the window alive between device steps. The wait follows the tick
 * count, not a count of sleeps.
 */
#include "upload/Progress.h"

#include "platform/System.h"

#include <QCoreApplication>
#include <QThread>
#include <cmath>

namespace upload {

int OverallPercent(const QList<int32_t> &sizes, const QList<bool> &selected, int currentItemIndex,
                   double percent)
{
    const long double p = percent < 0 ? 0.0L : static_cast<long double>(percent);
    int64_t total = 0, done = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        if (i >= selected.size() || !selected[i])
            continue;
        total += sizes[i];
        // With sizes 100 and 300, both selected, and the second at 50 percent, done is 100, then
        // 250 of 400.
        if (i < currentItemIndex)
            done += sizes[i];
        else if (i == currentItemIndex)
            done = static_cast<int64_t>(std::trunc(sizes[i] * p * 0.01L + 0.5L + done));
    }
    if (total <= 0)
        return 0;
    // Adding half the total rounds to the nearest percent: (250 * 100 + 200) / 400 gives 63 for
    // 62.5.
    return static_cast<int>((done * 100 + (total + 1) / 2) / total);
}

QString ProgressCaption(int comPort, int overall)
{
    return QStringLiteral("QRB COM%1-%2%").arg(comPort).arg(overall);
}

QList<int> WaitSteps(int ms)
{
    QList<int> steps;
    int rest = ms;
    while (rest >= 50) {
        steps.append(50);
        rest -= 50;
    }
    if (rest > 0)
        steps.append(rest);
    return steps;
}

void WaitWithMessages(int ms, const std::function<void()> &tick)
{
    const uint32_t start = platform::tickCount();
    // The unsigned 32-bit difference stays right when the tick count wraps during the wait. Time
    // spent in tick and event handlers counts as waited.
    const auto remaining = [&] { return int64_t(ms) - int64_t(uint32_t(platform::tickCount() - start)); };
    while (remaining() >= 50) {
        QThread::msleep(50);
        if (tick)
            tick();
        // Handlers run inside this call, a Stop among them, so callers must check their state
        // again after the wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (const int64_t rest = remaining(); rest > 0)
        QThread::msleep(static_cast<unsigned long>(rest));
}

} // namespace upload
