#pragma once
// The upload job of the main window: the job (src/upload) with the window's
// controls as its view and the YModem component on the window's port.
#include "upload/BoardFlows.h"
#include "upload/FileSender.h"
#include "upload/UploadJob.h"
#include "upload/UploadView.h"

#include <QObject>
#include <memory>

class TForm_Qorbin_USB;

class WindowUploadView : public upload::UploadView {
public:
    explicit WindowUploadView(TForm_Qorbin_USB &window) : w(window) {}

    void setStartButton(bool stopMode, bool enabled) override;
    void setStartEnabled(bool enabled) override;
    void lockControls() override;
    void unlockControls(bool full) override;
    void focusGrid() override;
    void setCaption(const QString &caption) override;
    void bringToFront() override;
    QString fileName() const override;
    QString statusMessage() const override;
    void reloadPackage() override;
    void disarmAutostart() override;

private:
    TForm_Qorbin_USB &w;
};

class UploadWiring : public QObject {
    Q_OBJECT
public:
    // Needs the window's serial wiring (its port, engine and identification).
    explicit UploadWiring(TForm_Qorbin_USB &window);
    ~UploadWiring() override;

    WindowUploadView view;
    std::unique_ptr<upload::FileSender> VaYModem1;
    upload::UploadJob *job = nullptr; // a child, so the window finds its timers
    upload::DeviceBoardFlows *flows = nullptr; // the job's board flows
};
