#pragma once
// Runs code that must not block on a FIFO, with a bound: when it has not
// returned after the given time, the FIFO is opened for writing and closed
// again, so that a reader blocked on it gets end-of-file and the test ends.
#include <QFile>
#include <QString>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

inline bool MakeFifo(const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

template <typename Function>
bool ReturnsWithoutBlockingOn(const QString &fifo, Function function, int seconds = 10)
{
    auto done = std::async(std::launch::async, function);
    if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) {
        done.get();
        return true;
    }
    // Twice: once to end a blocked open, once more to end a blocked read.
    for (int i = 0; i < 2 && done.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready; ++i) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    done.wait();
    return false;
}
