#pragma once
#include <QString>

namespace upload {

// The window as the upload job sees it. The job decides; the window shows.
class UploadView {
public:
    virtual ~UploadView() = default;

    // The Start button: "Start" with AdvGlowButton_StartClick, or "Stop"
    // (hint "Stop Upload (F9)") while a job runs.
    virtual void setStartButton(bool stopMode, bool enabled) = 0;
    virtual void setStartEnabled(bool enabled) = 0;
    // Start's lock: the file box, the load button, the port and model
    // controls and the DTR and RTS boxes off.
    virtual void lockControls() = 0;
    // The end of a job: the load button and the port and model controls on;
    // with full also Edit_FileName and the DTR and RTS boxes (an error reset
    // leaves those off).
    virtual void unlockControls(bool full) = 0;
    virtual void focusGrid() = 0;
    virtual void setCaption(const QString &caption) = 0;
    // On top for a moment, so the end of a job is seen.
    virtual void bringToFront() = 0;
    virtual QString fileName() const = 0;      // Edit_FileName
    virtual QString statusMessage() const = 0; // status bar panel 1
    // The reset after a transfer error loads the package again.
    virtual void reloadPackage() = 0;
    // Ctrl+Shift+F's repeated start ends with every job.
    virtual void disarmAutostart() = 0;
};

// No window: a run without one, and tests of the job. The file name is the
// run's file.
class NoUploadView : public UploadView {
public:
    void setStartButton(bool, bool) override {}
    void setStartEnabled(bool) override {}
    void lockControls() override {}
    void unlockControls(bool) override {}
    void focusGrid() override {}
    void setCaption(const QString &) override {}
    void bringToFront() override {}
    QString fileName() const override { return file; }
    QString statusMessage() const override { return {}; }
    void reloadPackage() override {}
    void disarmAutostart() override {}

    QString file;
};

} // namespace upload
