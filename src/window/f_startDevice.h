#pragma once
// The modeless "Digital Firmware not available" dialog of the digital
// flow: it stays on top while the flow probes the boot loader; closing it
// (close button or Escape) cancels, which its close handler reports.
#include <QWidget>
#include <functional>

class TForm_StartDevice : public QWidget {
public:
    explicit TForm_StartDevice(QWidget *owner);

    // Runs when the user closes the dialog.
    std::function<void()> FormClose;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
