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
    void SetValue(int value)
    {
        if (value == m_lastValue && m_visible)
            return; // the taskbar needs no repeat of what it shows
        m_lastValue = value;
        m_visible = true;
        send(m_maximum > 0 ? double(value) / m_maximum : 0.0, true);
    }
    void SetMaximum(int value) { m_maximum = value; }
    void Reset()
    {
        m_lastValue = -1;
        m_visible = false;
        send(0.0, false);
    }

    bool supported() const { return m_supported; }
    int lastValue() const { return m_lastValue; }
    bool visible() const { return m_visible; }

private:
    // The system's half: the D-Bus launcher entry, ITaskbarList3, or nothing.
    void send(double progress, bool visible);

    bool m_supported = false;
    int m_maximum = 100;
    int m_lastValue = -1;
    bool m_visible = false;
};

} // namespace upload
