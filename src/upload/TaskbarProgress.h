#pragma once
#include <QString>

namespace upload {

// The progress bar on the desktop's launcher entry of this program (docks of
// GNOME and KDE), through the session bus's Unity launcher signal. Without a
// session bus every operation does nothing.
class TaskbarProgress {
public:
    static constexpr const char *kApplicationUri = "application://qorbin-usb.desktop";

    TaskbarProgress();
    void SetValue(int value);
    void SetMaximum(int value) { m_maximum = value; }
    void Reset();

    bool supported() const { return m_supported; }
    int lastValue() const { return m_lastValue; }
    bool visible() const { return m_visible; }

private:
    void send(double progress, bool visible);

    bool m_supported = false;
    int m_maximum = 100;
    int m_lastValue = -1;
    bool m_visible = false;
};

} // namespace upload
