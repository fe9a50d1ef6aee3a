#pragma once
// A descriptor that a watching program reads (--progress-fd N): written
// without blocking, so that a reader that stops reading never stalls the
// writer. POSIX: a non-blocking descriptor of our own and the event loop's
// notifier; Windows: the pipe handle behind the C runtime's descriptor,
// switched to no-wait, and a short timer in place of the notifier.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

namespace platform {

// Why fd cannot take lines, empty when it can: it is not open, is open
// only for reading, or (json) is standard output.
QString outputChannelRefusal(int fd, bool json);

class OutputChannel {
public:
    enum class Wrote { Some, Full, Gone };

    explicit OutputChannel(int fd);
    ~OutputChannel();
    OutputChannel(const OutputChannel &) = delete;
    OutputChannel &operator=(const OutputChannel &) = delete;

    // Writes what the reader has room for; *written says how much.
    Wrote write(const QByteArray &bytes, qint64 *written);
    // Waits up to ms for room.
    void waitWritable(int ms);
    // Calls onWritable from the event loop while enabled and room is there.
    void watch(std::function<void()> onWritable, bool enabled);

private:
    int m_fd;
    bool m_own = false;
    QObject *m_watcher = nullptr;
};

} // namespace platform
